/*
 * Reads a record out to the page, either as base64 text of its encoding in a given format or as a
 * map of text facts about its buffer, and passes the page's log messages to the log. The text form
 * encodes the whole record through encode_record and checks its size before any text is made.
 * Every value in the info map is text.
 */
#include <cstdint>
#include <limits>

#include <boost/format.hpp>

#include "core/audio/audio_buffer.h"
#include "core/foundation/base64.h"
#include "core/foundation/binary.h"
#include "core/foundation/log.h"
#include "core/studio/studio.h"
#include "framework/script_error.h"

namespace vocle {
namespace audio {
namespace {

// As a standard stream writes a value by default: 16000, 2.5, 0.333333, 1e+06.
template <class T>
std::string text_of(const T& value) {
  return (boost::format("%1%") % value).str();
}

}  // namespace

// A longest of 0 sets no limit, so the text is always made; the length is filled in but dropped.
std::string studio::get_record(std::uint64_t index, const std::string& format) {
  std::string text;
  std::uint64_t length = 0;
  get_record(index, format, 0, &text, &length);
  return text;
}

bool studio::get_record(std::uint64_t index, const std::string& format, std::uint64_t longest,
                        std::string* text, std::uint64_t* length) {
  buffer_ptr buffer = get_buffer(index);
  boost::shared_ptr<binary> bytes = encode_record(buffer, format);
  if (bytes->size() > std::numeric_limits<std::uint32_t>::max()) {
    // Base64 is made of at most 2^32 - 1 bytes per call; a longer record would be cut short.
    throw FB::script_error("record too large to read out");
  }
  *length = (static_cast<std::uint64_t>(bytes->size()) + 2) / 3 * 4;
  // Four characters per started group of three bytes: 10 bytes give (10 + 2) / 3 * 4 = 16. On
  // false, *length holds that size and *text is left untouched.
  if (longest != 0 && *length > longest) {
    return false;  // its text would be the largest thing held, and for nothing
  }
  *text = util::base64_encode(reinterpret_cast<const unsigned char*>(bytes->begin()),
                              static_cast<std::uint32_t>(bytes->size()));
  return true;
}

std::map<std::string, std::string> studio::get_record_info(std::uint64_t index) {
  buffer_ptr buffer = get_buffer(index);
  // The rate is read before the buffer's lock is taken, while count and status are read under it.
  // Time is count over rate, so 32000 samples at 16000 give "2".
  const double rate = m_sample_rate.load();
  std::map<std::string, std::string> info;
  boost::mutex::scoped_lock lock(buffer->m_mutex);
  const std::size_t count = buffer->m_samples.size();
  info["status"] = text_of(static_cast<std::uint32_t>(buffer->m_status));
  info["vad_statistics"] = buffer->vad_statistics();
  info["sample_rate"] = text_of(rate);
  info["count"] = text_of(count);
  info["time"] = text_of(static_cast<double>(count) / rate);
  info["channels"] = text_of(m_channels);
  info["interleaved"] = m_interleaved ? "1" : "0";
  return info;
}

void studio::log(const std::string& type, const std::string& message) {
  static const struct {
    const char* type;
    FB::Log::LogLevel level;
  } levels[] = {
      {"trace", FB::Log::LogLevel_Trace}, {"debug", FB::Log::LogLevel_Debug},
      {"info", FB::Log::LogLevel_Info},   {"warn", FB::Log::LogLevel_Warn},
      {"error", FB::Log::LogLevel_Error}, {"fatal", FB::Log::LogLevel_Error},
  };
  // Types match exactly, case included, and "fatal" logs at error level. An unknown type still has
  // its message logged, as a warning naming the type.
  for (const auto& l : levels) {
    if (type == l.type) {
      VOCLE_LOG_TEXT(l.level, message);
      return;
    }
  }
  VOCLE_LOG_WARN("unknown log type %1% of message %2%", type, message);
}

}  // namespace audio
}  // namespace vocle
