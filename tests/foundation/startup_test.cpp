/*
 * Tests that settings::startup carries out the startup_mkdir and startup_rm jobs of the [system]
 * section: it makes the listed folders in order, and it removes entries from a folder when a
 * pattern matches the entry's whole name. Each test writes a configuration through run, which
 * returns the captured standard output so its "[info]" and "[error]" lines can be compared. Errors
 * also appear as boxes that m_boxes records, with a caption and a text. The fixture points
 * XDG_DATA_HOME at a temporary folder, so "@{appdata}" resolves inside it. The LogFile tests reuse
 * the fixture to check how the log file path is drawn and shared.
 */
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>
#include <boost/regex.hpp>

#include "common/box_recorder.h"
#include "common/config_dir.h"
#include "common/scoped_env.h"
#include "common/temp_dir.h"
#include "common/user_database.h"
#include "core/foundation/settings.h"

namespace {

namespace fs = boost::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using vocle::settings;
using vocle::testkit::box_recorder;
using vocle::testkit::config_dir;
using vocle::testkit::lines_of;
using vocle::testkit::names_in;
using vocle::testkit::scoped_env;
using vocle::testkit::temp_dir;
using vocle::testkit::user_database;

// Compares each line from lines_of in full, so a line that only contains the wanted text does not
// count.
bool has_line(const std::string& text, const std::string& line) {
  for (const std::string& l : lines_of(text)) {
    if (l == line) {
      return true;
    }
  }
  return false;
}

// The maker's folder lies in a temporary XDG_DATA_HOME.
class Startup : public ::testing::Test {
 protected:
  // The data folder exists, but m_appdata inside it is left unmade, so each test decides whether
  // the maker's folder is there.
  void SetUp() override {
    fs::create_directory(m_home.file("data"));
    m_env.set("XDG_DATA_HOME", m_home.file("data"));
    m_appdata = m_home.file("data") + "/Tarvix";
  }

  // Reads the configuration, then runs the jobs; returns what they wrote on standard output.
  std::string run(const std::string& vocle_conf) {
    // Replacing the config_dir lets one test call run several times; instance() is called before
    // capture starts, so whatever reading the configuration prints is not in the returned text.
    m_cfg.reset(new config_dir(vocle_conf));
    settings::instance();
    CaptureStdout();
    settings::instance().startup();
    return GetCapturedStdout();
  }

  // Writes one byte so the file exists and is not empty; the temporary stream closes at the end of
  // the statement.
  static void touch(const std::string& path) { std::ofstream(path) << "x"; }

  temp_dir m_home;
  scoped_env m_env;
  std::string m_appdata;
  std::unique_ptr<config_dir> m_cfg;
  // Tests expect no boxes when every job succeeds, and exactly one for each reported error.
  box_recorder m_boxes;
};

TEST_F(Startup, MakesTheFoldersInOrder) {
  // The empty entry between ";;" produces no mkdir line, and the parent is made before "/logs"
  // because entries run in their listed order.
  std::string out = run("[system]\nstartup_mkdir=@{appdata};;@{appdata}/logs\n");
  EXPECT_TRUE(fs::is_directory(m_appdata));
  EXPECT_TRUE(fs::is_directory(m_appdata + "/logs"));
  // The removal step is announced after the folders even though no startup_rm key is given.
  EXPECT_EQ(lines_of(out), (std::vector<std::string>{
                               "[info] on settings::startup()",
                               "[info] settings::startup() to mkdir " + m_appdata,
                               "[info] settings::startup() to mkdir " + m_appdata + "/logs",
                               "[info] settings::startup() remove files",
                           }));
  EXPECT_TRUE(m_boxes.boxes().empty());
}

TEST_F(Startup, AnExistingFolderIsLeftAlone) {
  fs::create_directory(m_appdata);
  touch(m_appdata + "/keep.txt");
  std::string out = run("[system]\nstartup_mkdir=@{appdata}\n");
  EXPECT_EQ(names_in(m_appdata), (std::set<std::string>{"keep.txt"}));
  EXPECT_EQ(out.find("[error]"), std::string::npos) << out;
}

TEST_F(Startup, AFileInTheWayIsReportedWithABox) {
  // A plain file sits where the folder should be made; the message appears both as an "[error]"
  // line and as the text of one box.
  touch(m_appdata);
  std::string out = run("[system]\nstartup_mkdir=@{appdata}\n");
  std::string message = "attempt to mkdir " + m_appdata + " which is actually a file";
  EXPECT_TRUE(has_line(out, "[error] " + message)) << out;
  ASSERT_EQ(m_boxes.boxes().size(), 1u);
  EXPECT_EQ(m_boxes.boxes()[0].caption, "error");
  EXPECT_EQ(m_boxes.boxes()[0].text, message);
}

TEST_F(Startup, AFolderThatCannotBeMadeDoesNotStopTheOtherJobs) {
  fs::create_directory(m_appdata);
  touch(m_appdata + "/old.log");
  // "missing/child" fails because its parent is absent and is not made on the way, yet "made" and
  // the removal job still run.
  std::string out =
      run("[system]\nstartup_mkdir=@{appdata}/missing/child;@{appdata}/made\n"
          "startup_rm=@{appdata};old\\.log\n");
  EXPECT_FALSE(fs::exists(m_appdata + "/missing"));
  EXPECT_TRUE(fs::is_directory(m_appdata + "/made"));
  EXPECT_FALSE(fs::exists(m_appdata + "/old.log"));
  ASSERT_EQ(m_boxes.boxes().size(), 1u);
  EXPECT_EQ(m_boxes.boxes()[0].caption, "error");
  EXPECT_NE(m_boxes.boxes()[0].text.find(m_appdata + "/missing/child"), std::string::npos)
      << m_boxes.boxes()[0].text;
  EXPECT_TRUE(has_line(out, "[error] " + m_boxes.boxes()[0].text)) << out;
}

TEST_F(Startup, AFolderPlaceholderThatCannotBeResolvedIsReported) {
  // With these variables unset and an empty home in the user database, neither "@{appdata}" nor
  // "@{desktop}" resolves; each is reported once, and the plain path after them is still made.
  m_env.unset("XDG_DATA_HOME").unset("HOME").unset("XDG_DESKTOP_DIR").unset("XDG_CONFIG_HOME");
  user_database unknown_user("");
  // Without a desktop the folder would be made at the root of the file system.
  const std::string name = "vocle-no-desktop-" + std::to_string(::getpid());
  ASSERT_FALSE(fs::exists("/" + name));
  std::string out = run("[system]\nstartup_mkdir=@{appdata};@{desktop}/" + name + ";" +
                        m_home.file("plain") + "\n");
  std::size_t reported = 0;
  for (const std::string& line : lines_of(out)) {
    // The bool adds 0 or 1, so this counts the exact lines.
    reported += line == "[error] Could not find path";
  }
  EXPECT_EQ(reported, 2u) << out;
  EXPECT_FALSE(fs::exists("/" + name));
  EXPECT_TRUE(fs::is_directory(m_home.file("plain")));
}

// On a fresh account the data home is missing too: "@{appdata}" finds it made, so the maker's
// folder can be made inside it.
TEST_F(Startup, TheMakersFolderIsMadeOnAFreshAccount) {
  // The data home does not exist yet; no box means the whole chain above the maker's folder was
  // made.
  m_env.set("XDG_DATA_HOME", m_home.file("fresh/.local/share"));
  run("[system]\nstartup_mkdir=@{appdata}\n");
  EXPECT_TRUE(fs::is_directory(m_home.file("fresh/.local/share/Tarvix")));
  EXPECT_TRUE(m_boxes.boxes().empty());
}

TEST_F(Startup, RemovesEntriesWhoseWholeNameMatches) {
  // "vocle-old.log" is a folder with contents and still goes. "vocle.log" lacks the dash and
  // "vocle-1.log.bak" has extra text, so both stay under whole-name matching.
  fs::create_directories(m_appdata + "/vocle-old.log/inner");
  for (const char* name : {"vocle-1.log", "vocle-2.log", "vocle.log", "vocle-1.log.bak",
                           "notes.txt", "vocle-old.log/inner/file"}) {
    touch(m_appdata + "/" + name);
  }
  std::string out = run("[system]\nstartup_rm=@{appdata};vocle-.*\\.log\n");
  EXPECT_EQ(names_in(m_appdata),
            (std::set<std::string>{"vocle.log", "vocle-1.log.bak", "notes.txt"}));
  EXPECT_TRUE(has_line(out, "[info] to rm match files in " + m_appdata)) << out;
  EXPECT_TRUE(has_line(out, "[info] to match file notes.txt")) << out;
  EXPECT_TRUE(has_line(out, "[info] match succeeds with vocle-.*\\.log")) << out;
}

TEST_F(Startup, APatternMustMatchTheWholeName) {
  fs::create_directory(m_appdata);
  touch(m_appdata + "/vocle.log");
  touch(m_appdata + "/notes.txt");
  // '|' separates patterns, as the two separate "match succeeds" lines in the next test show;
  // "log" alone does not cover "vocle.log", so only notes.txt goes.
  run("[system]\nstartup_rm=@{appdata};log|notes\\.txt\n");
  EXPECT_EQ(names_in(m_appdata), (std::set<std::string>{"vocle.log"}));
}

TEST_F(Startup, EveryPatternIsTriedAfterAMatch) {
  fs::create_directory(m_appdata);
  touch(m_appdata + "/notes.txt");
  std::string out = run("[system]\nstartup_rm=@{appdata};notes\\.txt|.*\\.txt\n");
  std::vector<std::string> lines = lines_of(out);
  // After the first pattern matches, the second is still tried and reported; the file is removed
  // only once.
  std::vector<std::string> tail(lines.end() - 3, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"[info] to match file notes.txt",
                                            "[info] match succeeds with notes\\.txt",
                                            "[info] match succeeds with .*\\.txt"}));
  EXPECT_TRUE(names_in(m_appdata).empty());
}

TEST_F(Startup, WithoutAPatternGroupNothingIsRemoved) {
  fs::create_directory(m_appdata);
  touch(m_appdata + "/vocle-1.log");
  // An empty value, an empty pattern after ';' and an empty group made only of '|' all leave the
  // file in place over three runs.
  for (const char* value : {"@{appdata}", "@{appdata};", "@{appdata};|"}) {
    std::string out = run(std::string("[system]\nstartup_rm=") + value + "\n");
    EXPECT_EQ(names_in(m_appdata), (std::set<std::string>{"vocle-1.log"})) << value;
    EXPECT_EQ(out.find("[error]"), std::string::npos) << out;
  }
}

TEST_F(Startup, AMissingFolderIsSkippedAndTheNextOneCleared) {
  fs::create_directory(m_appdata);
  touch(m_appdata + "/notes.txt");
  touch(m_home.file("stray.txt"));
  // The folders before ';' are a '|' list: the missing folder is announced and skipped, the empty
  // entry is passed over, the file entry is not cleared, and the last folder loses the matches of
  // both patterns.
  std::string out = run("[system]\nstartup_rm=@{appdata}/nope||" + m_home.file("stray.txt") +
                        "|@{appdata};notes\\.txt|stray\\.txt\n");
  EXPECT_TRUE(has_line(out, "[info] to rm match files in " + m_appdata + "/nope")) << out;
  EXPECT_TRUE(names_in(m_appdata).empty());
  EXPECT_TRUE(fs::exists(m_home.file("stray.txt")));  // a file is not a folder to clear
  EXPECT_EQ(out.find("[error]"), std::string::npos) << out;
}

TEST_F(Startup, AnInvalidPatternIsReportedAndTheOthersStillApply) {
  fs::create_directory(m_appdata);
  touch(m_appdata + "/notes.txt");
  touch(m_appdata + "/[x");
  // "[x" is not a valid regex, so it is reported once, and the file named "[x" survives while
  // notes.txt is still removed.
  std::string out = run("[system]\nstartup_rm=@{appdata};[x|notes\\.txt\n");
  EXPECT_EQ(names_in(m_appdata), (std::set<std::string>{"[x"}));
  ASSERT_EQ(m_boxes.boxes().size(), 1u);
  EXPECT_EQ(m_boxes.boxes()[0].caption, "error");
  EXPECT_TRUE(has_line(out, "[error] " + m_boxes.boxes()[0].text)) << out;
}

// The matcher gives up on some patterns for some names ("(a*)*b" on a long run of a's): that is
// reported, and the next pattern still decides about the same name.
TEST_F(Startup, APatternTheMatcherGivesUpOnDoesNotStopTheOthers) {
  fs::create_directory(m_appdata);
  // With 40 a's, "(a*)*b" backtracks so much that Boost.Regex gives up; "a+x?" then matches both
  // long names.
  const std::string long_a(40, 'a');
  touch(m_appdata + "/" + long_a);
  touch(m_appdata + "/" + long_a + "x");
  touch(m_appdata + "/notes.txt");
  std::string out = run("[system]\nstartup_rm=@{appdata};(a*)*b|a+x?\n");
  EXPECT_EQ(names_in(m_appdata), (std::set<std::string>{"notes.txt"}));
  EXPECT_TRUE(has_line(out, "[info] match succeeds with a+x?")) << out;
  ASSERT_EQ(m_boxes.boxes().size(), 1u) << "one box for the pattern, not one per name";
  EXPECT_EQ(m_boxes.boxes()[0].caption, "error");
  EXPECT_TRUE(has_line(out, "[error] " + m_boxes.boxes()[0].text)) << out;
}

class LogFile : public Startup {};

TEST_F(LogFile, DefaultPathIsDrawnOnceInTheMakersFolder) {
  run("[log]\ntype=file\n");
  settings& s = settings::instance();
  // A second call returns the same path, so the identifier is drawn only once per settings object.
  std::string first = s.log_file();
  EXPECT_EQ(s.log_file(), first);
  boost::regex form(
      m_appdata +
      "/vocle-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.log");
  EXPECT_TRUE(boost::regex_match(first, form)) << first;

  // A new settings object draws a new identifier.
  m_cfg->rewrite("vocle.conf", "[log]\ntype=file\n");
  EXPECT_NE(settings::instance().log_file(), first);
}

TEST_F(LogFile, ConfiguredPathIsExpanded) {
  // The back-reference \1 proves that both "@{random-uuid}" in one path expand to the same
  // identifier; "@{dlldir}" is the configuration folder.
  run("[log]\nfile=@{dlldir}/x-@{random-uuid}-@{random-uuid}.log\n");
  std::string path = settings::instance().log_file();
  boost::regex form(m_cfg->path() + "/x-([0-9a-f-]{36})-\\1\\.log");
  EXPECT_TRUE(boost::regex_match(path, form)) << path;
}

TEST_F(LogFile, ConcurrentReadersSeeOnePath) {
  // There is no log key here; the six threads ask at once and must all get one non-empty default
  // path.
  run("[audio]\n");
  settings& s = settings::instance();
  std::vector<std::string> seen(6);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // i is captured by value, so each thread writes only its own slot; seen is sized before any
    // thread starts, so it never reallocates.
    threads.emplace_back([&s, &seen, i] { seen[i] = s.log_file(); });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  for (const std::string& path : seen) {
    EXPECT_EQ(path, seen[0]);
  }
  EXPECT_FALSE(seen[0].empty());
}

}  // namespace
