// Record read-out and description for the page, and the page's own log lines.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/config_dir.h"
#include "core/audio/audio_buffer.h"
#include "core/studio/studio.h"
#include "framework/script_error.h"
#include "log_capture.h"

namespace {

using vocle::audio::audio_buffer;
using vocle::audio::studio;
using vocle::testkit::config_dir;
using vocle::testkit::log_capture;
// Field name to text, as get_record_info returns it.
typedef std::map<std::string, std::string> info_t;

// Members are built in declaration order, so the configuration and log capture exist before the
// studio is made.
class Records : public ::testing::Test {
 protected:
  config_dir m_cfg{""};
  log_capture m_log;
  studio m_studio;

  // get_buffer may add slots up to index, so filling a higher slot can grow the table.
  void fill(std::uint64_t index, std::size_t n, std::int16_t value = 0) {
    studio::buffer_ptr b = m_studio.get_buffer(index);
    boost::mutex::scoped_lock lock(b->m_mutex);
    b->m_samples.assign(std::vector<std::int16_t>(n, value));
  }
};

TEST_F(Records, InfoOfAFreshSlot) {
  // A slot never filled reports status 0, no samples and no time, with 16000 Hz, one channel and
  // no interleaving by default.
  const info_t expected = {{"status", "0"},     {"vad_statistics", ""}, {"sample_rate", "16000"},
                           {"count", "0"},      {"time", "0"},          {"channels", "1"},
                           {"interleaved", "0"}};
  EXPECT_EQ(expected, m_studio.get_record_info(0));
}

TEST_F(Records, InfoCountsSamplesAndTime) {
  fill(0, 40000);
  info_t info = m_studio.get_record_info(0);
  EXPECT_EQ("40000", info["count"]);
  // The time is the count over the rate: 40000 / 16000 = 2.5.
  EXPECT_EQ("2.5", info["time"]);

  // Numbers as a stream writes them by default: six significant digits, no trailing zeros,
  // exponent form from a million on.
  fill(0, 1);
  m_studio.set_sample_rate(3.0);
  info = m_studio.get_record_info(0);
  EXPECT_EQ("3", info["sample_rate"]);
  // One sample at 3 Hz lasts 1 / 3 s, and at 2000000 Hz it lasts 1 / 2000000 = 5e-07 s.
  EXPECT_EQ("0.333333", info["time"]);
  m_studio.set_sample_rate(2000000.0);
  info = m_studio.get_record_info(0);
  EXPECT_EQ("2e+06", info["sample_rate"]);
  EXPECT_EQ("5e-07", info["time"]);
}

TEST_F(Records, InfoShowsTheStatusOfTheBuffer) {
  // The status field gives the numeric value of the buffer's status.
  m_studio.get_buffer(0)->m_status = audio_buffer::status_playing;
  EXPECT_EQ("2", m_studio.get_record_info(0)["status"]);
}

TEST(RecordInfo, ReportsTheConfiguredLayout) {
  config_dir cfg("[audio]\nchannels=2\ninterleaved=true\nsample_rate=8000\n");
  studio s;
  info_t info = s.get_record_info(0);
  EXPECT_EQ("2", info["channels"]);
  EXPECT_EQ("1", info["interleaved"]);
  EXPECT_EQ("8000", info["sample_rate"]);
}

// With one slot, asking for slot 4 adds the four lacking slots and logs it. Slot 10 is past the
// limit, so it throws and leaves the count at 5.
TEST_F(Records, InfoBeyondTheTableGrowsItUpToTheLimit) {
  const info_t info = m_studio.get_record_info(4);
  EXPECT_EQ("0", info.at("count"));
  EXPECT_EQ(5u, m_studio.buffer_count());
  EXPECT_EQ(1u, m_log.count("INFO", "add more 4 lacked buffers(1 -> 5)"));
  EXPECT_THROW(m_studio.get_record_info(10), FB::script_error);
  EXPECT_EQ(5u, m_studio.buffer_count());
}

TEST_F(Records, GetRecordIsTheBase64OfTheEncodedRecord) {
  {
    studio::buffer_ptr b = m_studio.get_buffer(0);
    // Samples go out low byte first: 0x0201 becomes 01 02, and 6 bytes take 8 base64 characters
    // with no pad.
    const std::int16_t samples[3] = {0x0201, 0x0403, 0x0605};
    b->append(samples, 3);
  }
  const std::string raw = m_studio.get_record(0, "raw");
  EXPECT_EQ(8u, raw.size());
  EXPECT_EQ("AQIDBAUG", raw);  // the bytes 01 02 03 04 05 06

  // "wav": 44 header bytes and 6 data bytes, 50 bytes in 68 characters, one pad.
  const std::string wav = m_studio.get_record(0, "wav");
  // 50 bytes make 17 groups of up to 3, which is 68 characters; the last group holds 2 bytes,
  // hence one '='.
  EXPECT_EQ(68u, wav.size());
  EXPECT_EQ("UklGRi", wav.substr(0, 6));  // "RIFF"
  EXPECT_EQ("=", wav.substr(wav.size() - 1));
}

TEST_F(Records, GetRecordWithinABoundMakesNoLongerText) {
  {
    studio::buffer_ptr b = m_studio.get_buffer(0);
    const std::int16_t samples[4] = {1, 2, 3, 4};
    b->append(samples, 4);
  }
  // 8 bytes take 12 characters: within a bound of 12 or none the text is made; below, only its
  // length is told.
  const struct {
    std::uint64_t longest;
    bool made;
  } cases[] = {{0, true}, {12, true}, {11, false}, {1, false}};
  for (const auto& c : cases) {
    std::string text = "untouched";
    std::uint64_t length = 0;
    // The length is reported in every case, while the text is written only when the call succeeds.
    EXPECT_EQ(c.made, m_studio.get_record(0, "raw", c.longest, &text, &length)) << c.longest;
    EXPECT_EQ(12u, length) << c.longest;
    EXPECT_EQ(c.made ? m_studio.get_record(0, "raw") : "untouched", text) << c.longest;
  }
}

TEST_F(Records, GetRecordOfAnEmptySlot) {
  EXPECT_EQ("", m_studio.get_record(0, "raw"));
  // An empty wav is its 44-byte header, 60 characters; asking for slot 2 grows the table from one
  // slot to three.
  EXPECT_EQ(60u, m_studio.get_record(2, "wav").size());  // 44 bytes
  EXPECT_EQ(3u, m_studio.buffer_count());
}

TEST_F(Records, GetRecordFailures) {
  try {
    m_studio.get_record(0, "ogg");
    ADD_FAILURE() << "no error for an unknown format";
  } catch (const FB::script_error& e) {
    EXPECT_STREQ("wrong encoding type ogg", e.what());
  }
  try {
    m_studio.get_record(10, "raw");
    ADD_FAILURE() << "no error beyond the limit";
  } catch (const FB::script_error& e) {
    EXPECT_STREQ("reach max_buffer_count limit", e.what());
  }
}

// "fatal" has no level of its own and logs as ERROR.
TEST_F(Records, LogLevelsByName) {
  struct {
    const char* type;
    const char* level;
  } cases[] = {
      {"trace", "TRACE"}, {"debug", "DEBUG"}, {"info", "INFO"},
      {"warn", "WARN"},   {"error", "ERROR"}, {"fatal", "ERROR"},
  };
  for (const auto& c : cases) {
    const std::size_t before = m_log.lines().size();
    studio::log(c.type, std::string("page says ") + c.type);
    const std::vector<log_capture::line> lines = m_log.lines();
    ASSERT_EQ(before + 1, lines.size()) << c.type;
    EXPECT_EQ(c.level, lines.back().level) << c.type;
    EXPECT_EQ(std::string("page says ") + c.type, lines.back().message);
    EXPECT_EQ("vocle::audio::studio::log", lines.back().function);
  }
}

TEST_F(Records, LogWithAnUnknownType) {
  // Type names match exactly: upper case, other case, empty and a trailing space are each unknown
  // and logged once as WARN, so four calls add four lines.
  for (const char* type : {"WARN", "Info", "", "fatal "}) {
    studio::log(type, "hello");
    EXPECT_EQ(1u,
              m_log.count("WARN", std::string("unknown log type ") + type + " of message hello"))
        << '"' << type << '"';
  }
  EXPECT_EQ(4u, m_log.lines().size());
}

TEST_F(Records, LogTakesThePagesTextAsItIs) {
  // The page's text is not used as a format string: percent signs stay as they are, and no
  // formatting error is logged.
  studio::log("info", "50% done, %1% and %2% and %");
  studio::log("nope", "%1%");
  EXPECT_EQ(1u, m_log.count("INFO", "50% done, %1% and %2% and %"));
  EXPECT_EQ(1u, m_log.count("WARN", "unknown log type nope of message %1%"));
  EXPECT_TRUE(m_log.messages("ERROR").empty()) << "no formatting failure";
}

}  // namespace
