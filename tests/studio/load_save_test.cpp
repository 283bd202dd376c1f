// Loading records from files and saving them, one at a time and as lists: real files in
// temporary folders, under each value of "system.file_permission".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "common/config_dir.h"
#include "common/ogg_serials.h"
#include "common/recording_function.h"
#include "common/scoped_env.h"
#include "common/temp_dir.h"
#include "common/user_database.h"
#include "core/audio/audio_buffer.h"
#include "core/foundation/binary.h"
#include "core/studio/studio.h"
#include "framework/script_error.h"
#include "log_capture.h"
#include "record_fixture.h"

namespace {

namespace fs = boost::filesystem;
using vocle::audio::studio;
using vocle::testkit::config_dir;
using vocle::testkit::log_capture;
using vocle::testkit::names_in;
using vocle::testkit::raw_bytes;
using vocle::testkit::read_file;
using vocle::testkit::record_fixture;
using vocle::testkit::recorder;
using vocle::testkit::recording_function;
using vocle::testkit::samples_of_bytes;
using vocle::testkit::samples_t;
using vocle::testkit::scoped_env;
using vocle::testkit::temp_dir;
using vocle::testkit::user_database;

// The fixture's language texts; the tests match log lines and results against them, with "%1%"
// filled by the permission value, so an unset or empty value is expected as "refused ()" and
// "Sandbox" as "refused (Sandbox)".
const char* const lang_conf =
    "[en_US]\n"
    "LOAD_RECORD_FAILED=load failed\n"
    "SAVE_RECORD_FAILED=save failed\n"
    "FILE_PERMISSION_SECURITY_ERROR=refused (%1%)\n";

// A null value gives an empty configuration with no [system] section at all; any other value, ""
// included, is written under [system] as "file_permission=VALUE".
std::string permission_conf(const char* value) {
  return value ? std::string("[system]\nfile_permission=") + value + "\n" : std::string();
}

// A readable form of a result, so a mismatch shows both sides.
std::string describe(const FB::variant& v) {
  // Strings are quoted so that an empty string and an empty variant print differently; lists and
  // maps recurse, so a list save's nested entries print whole in a failure message.
  switch (v.kind()) {
    case FB::variant::k_empty:
      return "empty";
    case FB::variant::k_string:
      return "\"" + v.convert_cast<std::string>() + "\"";
    case FB::variant::k_list: {
      std::string text = "[";
      for (const FB::variant& item : v.list()) {
        // A separator goes in only once text holds more than the opening bracket, so the first
        // item gets none, giving "[a, b]".
        text += (text.size() > 1 ? ", " : "") + describe(item);
      }
      return text + "]";
    }
    case FB::variant::k_map: {
      std::string text = "{";
      for (const auto& item : v.map()) {
        text += (text.size() > 1 ? ", " : "") + item.first + ": " + describe(item.second);
      }
      return text + "}";
    }
    // Any other kind, such as a bool or a number, is shown by its string conversion.
    default:
      return v.convert_cast<std::string>();
  }
}

// Lets a braced expectation such as {true, path} go through the same formatter as an actual
// result, so the two compare as strings and both print on a mismatch.
std::string describe(const FB::VariantList& list) {
  return describe(FB::variant(list));
}

// One entry of a list save's result: the record's index, whether it was saved, and the path it
// went to or the failure text.
FB::VariantMap entry(std::uint64_t index, bool success, const std::string& detail) {
  return FB::VariantMap{{"index", index}, {"success", success}, {"detail", detail}};
}

// What sox reads from a file, as 16-bit samples.
samples_t decoded_by_sox(const std::string& file, const temp_dir& dir) {
  const std::string out = dir.file("sox-out.raw");
  // Each path is wrapped in single quotes for the shell, so a path holding a quote would break the
  // command; sox's errors go to a file that is shown if it fails.
  const std::string command = "sox -t wav '" + file + "' -t raw -e signed-integer -b 16 -L '" +
                              out + "' 2>'" + dir.file("sox.err") + "'";
  // A nonzero exit marks the test failed but lets it go on, returning no samples so the comparison
  // that follows fails as well.
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << "sox failed: " << read_file(dir.file("sox.err"));
    return samples_t();
  }
  return samples_of_bytes(read_file(out));
}

// Zero, plus and minus one, both 16-bit extremes and values whose two bytes differ, so a
// byte-order or sign slip shows; eight samples make the 16 bytes that the logs below expect.
const samples_t sample_record = {0, 1, -1, 32767, -32768, 256, -256, 12345};

// The per-user folder is a temporary one, so "@{appdata}" names a known place; page paths live
// in a folder of their own. Pages may use any path unless a test says otherwise.
class Files : public record_fixture {
 protected:
  // The per-user home; "@{appdata}" paths land beneath it.
  temp_dir m_home;
  // The folder for paths a page names, kept apart from m_home so a sandboxed save can be shown to
  // land elsewhere.
  temp_dir m_dir;
  // Environment changes undone when the fixture ends; some tests unset more of it to make
  // placeholder expansion fail.
  scoped_env m_env;

  // Starts with "all", so every test may use any path until it calls permit.
  Files() : record_fixture(permission_conf("all"), lang_conf) {
    // Both variables point at the temporary home, so the expansion lands there whichever of the
    // two it reads.
    m_env.set("XDG_DATA_HOME", m_home.path()).set("HOME", m_home.path());
  }

  // Rewrites the configuration in place; the tests rely on the next call reading the new value, as
  // the refusal loop does once per value.
  void permit(const char* value) { m_cfg.rewrite("vocle.conf", permission_conf(value)); }

  // The expanded form expected for "@{appdata}/NAME" under the temporary home.
  std::string appdata(const std::string& name) const { return m_home.path() + "/Tarvix/" + name; }

  // Starts a threaded save with a fresh recorder and returns what result_of gives for it; load and
  // save_list work the same way for their calls.
  FB::VariantList save(std::uint64_t index, const std::string& format, const std::string& path) {
    recorder r = boost::make_shared<recording_function>();
    m_studio.threaded_save_record(index, format, path, r);
    return result_of(r);
  }

  FB::VariantList load(std::uint64_t index, const std::string& path, bool append = false,
                       const std::string& format = "raw") {
    recorder r = boost::make_shared<recording_function>();
    m_studio.threaded_load_record(index, format, path, append, r);
    return result_of(r);
  }

  FB::VariantList save_list(const studio::save_record_params& records) {
    recorder r = boost::make_shared<recording_function>();
    m_studio.threaded_save_records(records, r);
    return result_of(r);
  }

  std::vector<std::string> errors() const { return m_log.messages("ERROR"); }
};

// ---- the permission rule, end to end ----

TEST_F(Files, AllSavesAndLoadsThePagesPathSampleForSample) {
  // Eight samples, so 16 bytes, the size the save log must show.
  fill(0, sample_record);
  const std::string path = m_dir.file("rec.raw");
  EXPECT_EQ(describe({true, path}), describe(save(0, "raw", path)));
  EXPECT_EQ(raw_bytes(sample_record), read_file(path));

  // Loads into a different index from the one saved, so the samples compared come from the file
  // and not from the saved buffer.
  EXPECT_EQ(describe({true, path}), describe(load(1, path)));
  EXPECT_EQ(sample_record, samples(1));

  // Each log line must appear exactly once, so a repeated or missing step fails the test.
  EXPECT_EQ(1u, m_log.count("DEBUG", "raw path " + path));
  EXPECT_EQ(1u, m_log.count("INFO", "index 0, format raw, path " + path));
  EXPECT_EQ(1u, m_log.count("DEBUG", "save to file " + path + ", size 16"));
  EXPECT_EQ(1u, m_log.count("INFO", "file saved"));
  EXPECT_EQ(1u, m_log.count("INFO", "index 1, format raw, path " + path));
  EXPECT_EQ(1u, m_log.count("INFO", "file read success, 16 bytes from " + path));
  EXPECT_TRUE(errors().empty());
}

TEST_F(Files, AllWithAnEmptyPathUsesTheExpandedDefaultName) {
  fill(0, sample_record);
  // An empty path falls back to the default name "test." plus the format, under "@{appdata}", and
  // the reply gives the expanded path.
  EXPECT_EQ(describe({true, appdata("test.raw")}), describe(save(0, "raw", "")));
  EXPECT_EQ(raw_bytes(sample_record), read_file(appdata("test.raw")));
  // An empty path on load reads the same default file, here into a third index.
  EXPECT_EQ(describe({true, appdata("test.raw")}), describe(load(2, "")));
  EXPECT_EQ(sample_record, samples(2));
}

TEST_F(Files, SandboxReportsTheExpandedDefaultPathNotThePagesOne) {
  permit("sandbox");
  fill(0, sample_record);
  const std::string page_path = m_dir.file("page.raw");
  // Under "sandbox" the page's path is ignored: the save goes to the default file and the reply
  // names that file.
  EXPECT_EQ(describe({true, appdata("test.raw")}), describe(save(0, "raw", page_path)));
  EXPECT_FALSE(fs::exists(page_path));
  EXPECT_EQ(raw_bytes(sample_record), read_file(appdata("test.raw")));

  EXPECT_EQ(describe({true, appdata("test.raw")}), describe(load(1, page_path)));
  EXPECT_EQ(sample_record, samples(1));
  // Two warnings, one from the save and one from the load, each naming the unexpanded default.
  EXPECT_EQ(2u, m_log.count("WARN",
                            "switch system/file_permission is sandbox, save to default file "
                            "@{appdata}/test.raw"));
}

TEST_F(Files, EveryOtherPermissionRefusesBeforeAnythingIsTouched) {
  // (The configuration file trims its values, so spaces around a word cannot reach the rule.)
  const char* refusing[] = {nullptr, "", "ALL", "Sandbox", "sand box", "none"};
  const std::string path = m_dir.file("rec.raw");
  fill(0, sample_record);
  // The values are case sensitive and taken whole: "ALL", "Sandbox" and "sand box" are refused
  // like an unset or empty value.
  for (const char* value : refusing) {
    SCOPED_TRACE(value ? std::string("\"") + value + "\"" : std::string("unset"));
    permit(value);
    // nullptr and "" both expect "refused ()".
    const std::string refusal = std::string("refused (") + (value ? value : "") + ")";
    // Counted per round, so refusals logged in earlier rounds do not count against this one.
    const std::size_t before = m_log.count("ERROR", refusal);
    // An index far beyond the buffer limit: a refusal comes before any buffer is looked up.
    EXPECT_EQ(describe({false, refusal}), describe(save(50, "raw", path)));
    EXPECT_EQ(describe({false, refusal}), describe(load(50, path)));
    EXPECT_FALSE(fs::exists(path));
    // Still only one buffer: neither refused call made a buffer at index 50.
    EXPECT_EQ(1u, m_studio.buffer_count());
    // One refusal logged by the save and one by the load.
    EXPECT_EQ(before + 2, m_log.count("ERROR", refusal));
  }
  // The refusals left the record already in index 0 as it was.
  EXPECT_EQ(sample_record, samples(0));
}

TEST_F(Files, StartersFailTheCallOnAnIndexAtTheBufferLimit) {
  auto r = boost::make_shared<recording_function>();
  // Index 10 equals the limit, so the starter throws on the calling thread instead of reporting
  // through the callback.
  EXPECT_THROW(m_studio.threaded_save_record(10, "raw", m_dir.file("a.raw"), r), FB::script_error);
  EXPECT_THROW(m_studio.threaded_load_record(10, "raw", m_dir.file("a.raw"), false, r),
               FB::script_error);
  // Neither throwing call reached the recorder, and no file was made.
  EXPECT_EQ(0u, r->count());
  EXPECT_FALSE(fs::exists(m_dir.file("a.raw")));
}

// ---- loading ----

TEST_F(Files, LoadTakesTheBytesAsLittleEndianSamples) {
  const samples_t before = {7, 8, 9};
  // A file read in several pieces into several storage chunks, with an odd last byte.
  std::string long_file(300001, '\0');
  std::uint32_t x = 11;
  for (char& byte : long_file) {
    // A fixed-seed linear congruential step gives varied bytes that repeat from run to run; each
    // byte is the top eight bits of the state.
    x = x * 1664525u + 1013904223u;
    byte = static_cast<char>(x >> 24);
  }
  // The expected samples come from the test kit's own decoding of the same bytes.
  const samples_t long_samples = samples_of_bytes(long_file);
  samples_t long_appended = before;
  long_appended.insert(long_appended.end(), long_samples.begin(), long_samples.end());
  // Each case starts from {7, 8, 9}; for example, bytes ff ff 02 00 appended decode little-endian
  // to -1 and 2, giving {7, 8, 9, -1, 2}, and 01 02 03 80 7f gives 0x0201 and 0x8003 (-32765) with
  // 7f dropped.
  struct {
    const char* name;
    std::string contents;
    bool append;
    samples_t expected;
  } cases[] = {
      {"five bytes: the odd last byte is left out",
       std::string("\x01\x02\x03\x80\x7f", 5),
       false,
       {0x0201, static_cast<std::int16_t>(0x8003)}},
      {"an empty file empties the buffer", "", false, {}},
      {"append adds after what was there",
       std::string("\xff\xff\x02\x00", 4),
       true,
       {7, 8, 9, -1, 2}},
      {"append of an empty file keeps the samples", "", true, before},
      {"a long file replaces the samples", long_file, false, long_samples},
      {"a long file is appended whole", long_file, true, long_appended},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Refilled per case, so no case sees what an earlier one loaded or appended.
    fill(0, before);
    const std::string path = m_dir.write("in.bin", c.contents);
    EXPECT_EQ(describe({true, path}), describe(load(0, path, c.append)));
    EXPECT_EQ(c.expected, samples(0));
  }
}

TEST_F(Files, AFailedLoadLeavesTheSamplesAsTheyWere) {
  fill(0, sample_record);
  const std::string missing = m_dir.file("missing.raw");
  EXPECT_EQ(describe({false, "load failed"}), describe(load(0, missing)));
  // A folder fails the same way as a missing file.
  EXPECT_EQ(describe({false, "load failed"}), describe(load(0, m_dir.path())));  // a folder
  EXPECT_EQ(sample_record, samples(0));
  // One open failure logged for each of the two loads.
  EXPECT_EQ(2u, m_log.count("ERROR", "file open failure"));
}

// The page names the path: a FIFO (whose open would wait for a writer, and a closing page with
// it) or a device is refused at once, like a missing file. Should the load wait all the same, the
// test gives the FIFO a writer so that the worker ends, and fails.
TEST_F(Files, ALoadOfWhatIsNoRegularFileFailsWithoutWaiting) {
  fill(0, sample_record);
  const std::string fifo = m_dir.file("pipe.raw");
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    recorder r = boost::make_shared<recording_function>();
    m_studio.threaded_load_record(0, "raw", path, false, r);
    // A false result means no report came in time, so the load is taken to be blocked.
    const bool reported = r->wait_for(1);
    if (!reported) {
      // A nonblocking open for writing succeeds only while a reader waits on the FIFO, and it
      // releases a worker stuck opening it, so the test can end instead of hanging.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) {
        ::close(writer);
      }
    }
    // Asserted only after the unblocking step, so a failing test leaves no worker waiting.
    ASSERT_TRUE(reported) << "the load of " << path << " waits";
    EXPECT_EQ(describe({false, "load failed"}), describe(r->lists().at(0))) << path;
  }
  EXPECT_EQ(sample_record, samples(0));
  EXPECT_EQ(2u, m_log.count("ERROR", "file open failure"));
}

TEST_F(Files, ALoadedWavBringsItsHeaderAsTwentyTwoSamplesFirst) {
  fill(0, sample_record);
  const std::string path = m_dir.file("rec.wav");
  EXPECT_EQ(describe({true, path}), describe(save(0, "wav", path)));
  // What was written is a WAV file holding the record, as an independent reader sees it.
  EXPECT_EQ(sample_record, decoded_by_sox(path, m_dir));

  EXPECT_EQ(describe({true, path}), describe(load(1, path)));
  const samples_t loaded = samples(1);
  // The load takes the WAV bytes as raw: the 44-byte header becomes 22 samples ahead of the
  // record.
  ASSERT_EQ(22u + sample_record.size(), loaded.size());
  // The first two samples are the bytes "RIFF".
  EXPECT_EQ(samples_of_bytes("RIFF"), samples_t(loaded.begin(), loaded.begin() + 2));
  EXPECT_EQ(sample_record, samples_t(loaded.begin() + 22, loaded.end()));
}

// ---- saving ----

TEST_F(Files, OneMissingFolderLevelIsMadeTwoAreNot) {
  fill(0, sample_record);
  const std::string one = m_dir.file("new/rec.raw");
  // One missing folder level is made for the save.
  EXPECT_EQ(describe({true, one}), describe(save(0, "raw", one)));
  EXPECT_EQ(raw_bytes(sample_record), read_file(one));

  const std::string two = m_dir.file("a/b/rec.raw");
  // With two missing levels the save fails, and neither level is made.
  EXPECT_EQ(describe({false, "save failed"}), describe(save(0, "raw", two)));
  EXPECT_FALSE(fs::exists(m_dir.file("a")));
  // The log names the deeper folder, "a/b".
  EXPECT_EQ(1u, m_log.count("ERROR", "failed to create dir: " + m_dir.file("a/b")));

  // A file where the folder should be.
  m_dir.write("plain", "x");
  // A plain file standing where the folder should be fails the save in the same way.
  EXPECT_EQ(describe({false, "save failed"}),
            describe(save(0, "raw", m_dir.file("plain/rec.raw"))));
  EXPECT_EQ(1u, m_log.count("ERROR", "failed to create dir: " + m_dir.file("plain")));
}

TEST_F(Files, ASaveReplacesAnExistingFileWhole) {
  const std::string path = m_dir.write("rec.raw", std::string(100, 'x'));
  fill(0, {1, 2});
  EXPECT_EQ(describe({true, path}), describe(save(0, "raw", path)));
  EXPECT_EQ(raw_bytes({1, 2}), read_file(path));
  // Nothing is left beside it.
  std::size_t entries =
      std::distance(fs::directory_iterator(m_dir.path()), fs::directory_iterator());
  EXPECT_EQ(1u, entries);
}

// A save encodes the record while it writes the file, a block at a time: the file holds, byte
// for byte, what the record encodes to in memory (the Ogg formats but for their random serial
// numbers), in every format, for a record appended in many pieces as a recording leaves it, saved
// over a longer file; the log gives the file's size before the writing.
TEST_F(Files, EveryFormatSavesWhatTheRecordEncodesTo) {
  {
    const studio::buffer_ptr buffer = m_studio.get_buffer(0);
    // The buffer's lock is held while appending; 1000-sample blocks over 3 × 16000 samples make 48
    // appends.
    boost::mutex::scoped_lock lock(buffer->m_mutex);
    std::vector<std::int16_t> block(1000);
    for (std::size_t done = 0; done < 3 * 16000; done += block.size()) {
      for (std::size_t i = 0; i < block.size(); ++i) {
        const double t = static_cast<double>(done + i) / 16000.0;
        // A 440 Hz tone with its amplitude swelling at 3 Hz between 0 and 9000, well inside the
        // 16-bit range.
        block[i] = static_cast<std::int16_t>(9000.0 * std::sin(2 * M_PI * 440.0 * t) *
                                             (0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * t)));
      }
      buffer->append(block.data(), block.size());
    }
  }
  for (const char* format : {"raw", "wav", "wav_dvi_adpcm", "spx", "opus", "mp3"}) {
    SCOPED_TRACE(format);
    // Ogg streams carry random serial numbers, which are removed from both sides before the
    // comparison.
    const bool ogg = std::string(format) == "spx" || std::string(format) == "opus";
    const auto comparable = [ogg](const vocle::binary& data) {
      return ogg ? vocle::testkit::without_ogg_serials(data) : data;
    };
    const vocle::binary in_memory =
        comparable(*m_studio.encode_record(m_studio.get_buffer(0), format));
    // The target holds 400000 bytes of 'x' first, so a save that left the old tail in place would
    // fail the size check.
    const std::string path = m_dir.write(std::string("rec.") + format, std::string(400000, 'x'));
    EXPECT_EQ(describe({true, path}), describe(save(0, format, path)));
    const std::string written = read_file(path);
    const vocle::binary saved = comparable(vocle::binary(written.data(), written.size()));
    // The sizes are compared first, so std::equal never reads past the shorter side.
    EXPECT_TRUE(saved.size() == in_memory.size() &&
                std::equal(saved.begin(), saved.begin() + saved.size(), in_memory.begin()))
        << written.size() << " bytes written, " << in_memory.size() << " encoded";
    // The logged size must equal the size of the file as finally written.
    EXPECT_EQ(1u, m_log.count("DEBUG",
                              "save to file " + path + ", size " + std::to_string(written.size())));
  }
  // Exactly the six saved files remain, with nothing left beside them.
  EXPECT_EQ(names_in(m_dir.path()),
            (std::set<std::string>{"rec.raw", "rec.wav", "rec.wav_dvi_adpcm", "rec.spx", "rec.opus",
                                   "rec.mp3"}));
  EXPECT_TRUE(errors().empty());
}

TEST_F(Files, AnEmptyBufferWritesAnEmptyFile) {
  const std::string path = m_dir.file("empty.raw");
  EXPECT_EQ(describe({true, path}), describe(save(0, "raw", path)));
  ASSERT_TRUE(fs::exists(path));
  // An empty buffer still makes the file, with zero bytes.
  EXPECT_EQ(0u, fs::file_size(path));
}

TEST_F(Files, AFormatWithoutEncoderFailsTheSaveAndKeepsTheOldFile) {
  fill(0, sample_record);
  const std::string path = m_dir.write("rec.raw", "old");
  struct {
    std::string format;
    std::string path;
  } cases[] = {
      {"", path},
      {"ogg", path},
      // "all" with no path and no format: the bare prefix, a file named "test.".
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("format \"" + c.format + "\", path \"" + c.path + "\"");
    // The failure text is "wrong encoding type " followed by the format, so "" leaves a trailing
    // space.
    EXPECT_EQ(describe({false, "wrong encoding type " + c.format}),
              describe(save(0, c.format, c.path)));
  }
  // The old file is untouched, and the default name was never made.
  EXPECT_EQ("old", read_file(path));
  EXPECT_FALSE(fs::exists(appdata("test.")));
}

TEST_F(Files, APlaceholderThatCannotBeExpandedFailsTheCall) {
  m_env.unset("XDG_DATA_HOME").unset("HOME");
  user_database unknown_user("");
  auto r = boost::make_shared<recording_function>();
  // With both variables unset and unknown_user in scope, "@{appdata}" cannot expand; the starter
  // throws on the caller's thread and no callback comes.
  EXPECT_THROW(m_studio.threaded_save_record(0, "raw", "@{appdata}/a.raw", r), std::runtime_error);
  EXPECT_EQ(0u, r->count());
}

// Without a desktop folder, a path from "@{desktop}" would name a file at the root of the file
// system: its save and load fail as for a missing "@{appdata}", and nothing lands there.
TEST_F(Files, APathFromADesktopThatCannotBeFoundFailsAndWritesNothingAtTheRoot) {
  m_env.unset("HOME").unset("XDG_DESKTOP_DIR").unset("XDG_CONFIG_HOME");
  user_database unknown_user("");
  fill(0, sample_record);
  // The process id makes the name unlikely to exist at the root already, and the assert checks
  // that before anything runs.
  const std::string name = "vocle-no-desktop-" + std::to_string(::getpid()) + ".raw";
  ASSERT_FALSE(fs::exists("/" + name));
  auto saved = boost::make_shared<recording_function>();
  auto loaded = boost::make_shared<recording_function>();
  EXPECT_THROW(m_studio.threaded_save_record(0, "raw", "@{desktop}/" + name, saved),
               std::runtime_error);
  EXPECT_THROW(m_studio.threaded_load_record(1, "raw", "@{desktop}/" + name, false, loaded),
               std::runtime_error);
  // The list form reports the same failure in its entry instead of throwing.
  EXPECT_EQ(describe({false, FB::VariantList{entry(0, false, "Could not find path")}}),
            describe(save_list({{0, "@{desktop}/" + name, "raw"}})));
  EXPECT_EQ(0u, saved->count());
  EXPECT_EQ(0u, loaded->count());
  // Nothing was written at the root.
  EXPECT_FALSE(fs::exists("/" + name));
}

// ---- list saves ----

TEST_F(Files, AListGoesOnPastAFailedRecord) {
  fill(0, {1});
  fill(1, {2, 2});
  fill(2, {3, 3, 3});
  const std::string first = m_dir.file("0.raw");
  const std::string third = m_dir.file("2.raw");
  const FB::VariantList result = save_list({
      {0, first, "raw"},
      {1, m_dir.file("x/y/1.raw"), "raw"},
      {2, third, "raw"},
  });
  // The overall flag is false because one entry failed, yet records 0 and 2 are still saved.
  EXPECT_EQ(describe({false, FB::VariantList{entry(0, true, first), entry(1, false, "save failed"),
                                             entry(2, true, third)}}),
            describe(result));
  EXPECT_EQ(raw_bytes({1}), read_file(first));
  EXPECT_EQ(raw_bytes({3, 3, 3}), read_file(third));
  // The worker logged the failed record's request before trying it.
  EXPECT_EQ(1u,
            m_log.count("DEBUG", "index: 1, format: raw, raw_path: " + m_dir.file("x/y/1.raw")));
}

TEST_F(Files, AFailureInsideTheListWorkerBecomesItsEntry) {
  fill(0, {5});
  const std::string ok = m_dir.file("ok.raw");
  const FB::VariantList result = save_list({
      {0, m_dir.file("a.raw"), ""},
      {10, m_dir.file("b.raw"), "raw"},  // the buffer limit is 10
      {0, ok, "raw"},
  });
  // The empty format and index 10 fail inside the worker, each as its own entry, and the third
  // record still saves.
  EXPECT_EQ(describe({false, FB::VariantList{entry(0, false, "wrong encoding type "),
                                             entry(10, false, "reach max_buffer_count limit"),
                                             entry(0, true, ok)}}),
            describe(result));
  EXPECT_EQ(raw_bytes({5}), read_file(ok));
  EXPECT_FALSE(fs::exists(m_dir.file("a.raw")));
  EXPECT_FALSE(fs::exists(m_dir.file("b.raw")));
}

TEST_F(Files, AListWhosePlaceholdersCannotBeExpandedReportsEachRecord) {
  permit("sandbox");
  m_env.unset("XDG_DATA_HOME").unset("HOME");
  user_database unknown_user("");
  // Under "sandbox" every path expands from "@{appdata}", so with no home each record fails alone
  // with "Could not find path".
  const FB::VariantList result = save_list({{0, "", "raw"}, {1, "", "raw"}});
  EXPECT_EQ(describe({false, FB::VariantList{entry(0, false, "Could not find path"),
                                             entry(1, false, "Could not find path")}}),
            describe(result));
}

TEST_F(Files, ARefusingConfigurationRefusesEveryRecordOfAList) {
  permit("Sandbox");
  const FB::VariantList result =
      save_list({{0, m_dir.file("a.raw"), "raw"}, {3, "", "wav"}, {50, "", "raw"}});
  const std::string refusal = "refused (Sandbox)";
  // A refused configuration fails every record with the refusal text, the out-of-range index 50
  // included.
  EXPECT_EQ(describe({false, FB::VariantList{entry(0, false, refusal), entry(3, false, refusal),
                                             entry(50, false, refusal)}}),
            describe(result));
  EXPECT_EQ(3u, m_log.count("ERROR", refusal));
  // No buffers were made for indexes 3 or 50.
  EXPECT_EQ(1u, m_studio.buffer_count());
  EXPECT_FALSE(fs::exists(m_dir.file("a.raw")));
}

TEST_F(Files, AnEmptyListSucceeds) {
  // An empty list reports success with an empty entry list.
  EXPECT_EQ(describe({true, FB::VariantList{}}), describe(save_list({})));
}

TEST_F(Files, SandboxListNamesCarryTheIndexAndTheSameIndexTwiceRewritesOneFile) {
  permit("sandbox");
  fill(0, {4, 4});
  fill(2, {6});
  // Sandbox names are "test." plus the index plus the format: index 0 raw gives "test.0raw", index
  // 2 wav gives "test.2wav".
  const std::string zero = appdata("test.0raw");
  const std::string two = appdata("test.2wav");
  const FB::VariantList result =
      save_list({{0, m_dir.file("ignored"), "raw"}, {2, "", "wav"}, {0, "", "raw"}});
  EXPECT_EQ(describe({true, FB::VariantList{entry(0, true, zero), entry(2, true, two),
                                            entry(0, true, zero)}}),
            describe(result));
  // After the rewrite the file still holds index 0's two samples.
  EXPECT_EQ(raw_bytes({4, 4}), read_file(zero));
  EXPECT_EQ(samples_t{6}, decoded_by_sox(two, m_dir));
  EXPECT_FALSE(fs::exists(m_dir.file("ignored")));
}

TEST_F(Files, WithoutACallbackAListStillSavesEveryRecord) {
  fill(0, {1, 2, 3});
  const studio::save_record_params records = {{0, m_dir.file("a.raw"), "raw"},
                                              {1, m_dir.file("b.raw"), "raw"},
                                              {0, m_dir.file("c.raw"), "raw"}};
  // An empty callback: the records are saved, but no result is reported.
  m_studio.threaded_save_records(records, vocle::function_ptr());
  // The worker's last word is its third "file saved".
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 10 ms for up to 30 seconds until the third "file saved" appears.
  while (m_log.count("INFO", "file saved") < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(3u, m_log.count("INFO", "file saved"));
  EXPECT_EQ(raw_bytes({1, 2, 3}), read_file(m_dir.file("a.raw")));
  // Nothing filled index 1, so its file exists but is empty.
  EXPECT_EQ("", read_file(m_dir.file("b.raw")));
  EXPECT_TRUE(fs::exists(m_dir.file("b.raw")));
  EXPECT_EQ(raw_bytes({1, 2, 3}), read_file(m_dir.file("c.raw")));
}

}  // namespace
