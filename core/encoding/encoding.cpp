/*
 * Holds the settings every encoder shares, picks the concrete encoder by name, and supplies
 * fallbacks that subclasses may keep. The vector overload of encode wraps its samples in a view
 * and forwards to the view overload. The default source encodes the whole record into one buffer,
 * sized up front by encoded_size, and wraps that buffer as a byte source. The rate helpers turn
 * the double sample rate into a 32-bit count for headers and resamplers.
 */
#include "core/encoding/encoding.h"

#include <limits>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include "core/encoding/mp3_encoding.h"
#include "core/encoding/opus_encoding.h"
#include "core/encoding/raw_encoding.h"
#include "core/encoding/spx_encoding.h"
#include "core/encoding/wav_dvi_adpcm_encoding.h"
#include "core/encoding/wav_encoding.h"
#include "core/foundation/binary_source.h"
#include "framework/script_error.h"

namespace vocle {

encoding::encoding(double sample_rate, std::uint32_t sample_format, std::uint64_t channels,
                   bool interleaved)
    : m_sample_rate(sample_rate),
      m_sample_format(sample_format),
      m_channels(channels),
      m_interleaved(interleaved) {}

encoding::~encoding() {}

void encoding::encode(binary& out, const std::vector<std::int16_t>& samples) {
  encode(out, sample_view(samples));
}

// Used by the formats whose size is unknown beforehand; the whole encoding is held in memory until
// the source is read.
boost::shared_ptr<byte_source> encoding::source(const sample_view& samples) {
  boost::shared_ptr<binary> out = boost::make_shared<binary>(std::size_t(0));
  // With the default encoded_size of 0 this reserves nothing, and the buffer grows as encode
  // appends.
  out->reserve(static_cast<std::size_t>(encoded_size(samples.size())));
  encode(*out, samples);
  return boost::make_shared<binary_source>(out);
}

std::uint64_t encoding::encoded_size(std::size_t /*count*/) const {
  return 0;
}

std::uint32_t encoding::integer_rate() const {
  // A double outside the target's range must not reach the conversion: that is undefined.
  if (!(m_sample_rate >= 1.0)) {
    // NaN fails every comparison, so the negated test sends it here too, as well as 0 and negative
    // rates.
    return 0;
  }
  // 4294967295.0 is 2^32 - 1; any rate at or above it saturates instead of reaching the undefined
  // conversion.
  if (m_sample_rate >= 4294967295.0) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  // Truncates toward zero: 44100.9 gives 44100.
  return static_cast<std::uint32_t>(m_sample_rate);
}

std::uint32_t encoding::resampled_rate() const {
  const std::uint32_t rate = integer_rate();
  // For example, 50 Hz gives 0 and 48000 Hz gives 48000.
  return rate >= 100 && rate <= 768000 ? rate : 0;
}

boost::shared_ptr<encoding> encoding::create(const std::string& type, double sample_rate,
                                             std::uint32_t sample_format, std::uint64_t channels,
                                             bool interleaved) {
  if (type == "raw") {
    return boost::make_shared<raw_encoding>(sample_rate, sample_format, channels, interleaved);
  }
  if (type == "wav") {
    return boost::make_shared<wav_encoding>(sample_rate, sample_format, channels, interleaved);
  }
  if (type == "wav_dvi_adpcm") {
    return boost::make_shared<wav_dvi_adpcm_encoding>(sample_rate, sample_format, channels,
                                                      interleaved);
  }
  if (type == "spx") {
    return boost::make_shared<spx_encoding>(sample_rate, sample_format, channels, interleaved);
  }
  if (type == "opus") {
    return boost::make_shared<opus_encoding>(sample_rate, sample_format, channels, interleaved);
  }
  if (type == "mp3") {
    return boost::make_shared<mp3_encoding>(sample_rate, sample_format, channels, interleaved);
  }
  // Reached for every name not matched above, including case or spacing variants such as "WAV".
  throw FB::script_error((boost::format("wrong encoding type %1%") % type).str());
}

}  // namespace vocle
