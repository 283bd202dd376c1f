// Saves that keep the file whole: new contents staged in an unnamed file (or, where the file
// system has none, a named one) replace the old only once complete, and nothing is left behind
// by a save that fails or is killed part-way.
#include "core/foundation/file_save.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include "common/temp_dir.h"
#include "core/foundation/byte_source.h"

namespace {

namespace fs = boost::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using vocle::file_staging;
using vocle::save_file;
using vocle::testkit::names_in;
using vocle::testkit::read_file;
using vocle::testkit::temp_dir;

// Files may grow to a limit only while it lives; a write beyond it fails with EFBIG, for root
// as for anyone.
class file_size_limit {
 public:
  explicit file_size_limit(rlim_t bytes) {
    m_old_handler = ::signal(SIGXFSZ, SIG_IGN);  // the failed write is enough of a signal
    ::getrlimit(RLIMIT_FSIZE, &m_old);
    struct rlimit limited = m_old;
    limited.rlim_cur = bytes;
    m_active = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~file_size_limit() {
    ::setrlimit(RLIMIT_FSIZE, &m_old);
    ::signal(SIGXFSZ, m_old_handler);
  }
  bool active() const { return m_active; }

 private:
  struct rlimit m_old;
  sighandler_t m_old_handler;
  bool m_active = false;
};

ino_t inode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Runs body in a child process and returns its exit status (-1 when it did not exit).
template <class Body>
int in_child(Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(body());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) {
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Staging : public ::testing::TestWithParam<file_staging> {
 protected:
  bool save(const std::string& path, const std::string& contents) {
    return save_file(path, contents.data(), contents.size(), GetParam());
  }

  temp_dir m_dir;
};

INSTANTIATE_TEST_SUITE_P(Both, Staging,
                         ::testing::Values(file_staging::unnamed, file_staging::named),
                         [](const ::testing::TestParamInfo<file_staging>& info) {
                           return info.param == file_staging::unnamed ? "Unnamed" : "Named";
                         });

TEST_P(Staging, NewAndReplacedFilesAreWrittenWholeUnderTheirNameAlone) {
  const std::string target = m_dir.file("take.wav");
  ASSERT_TRUE(save(target, "first"));
  EXPECT_EQ(read_file(target), "first");
  ASSERT_EQ(0, ::chmod(target.c_str(), 0640));

  const ino_t before = inode_of(target);
  ASSERT_TRUE(save(target, std::string("second\0take", 11)));
  EXPECT_EQ(read_file(target), std::string("second\0take", 11));
  EXPECT_NE(inode_of(target), before) << "replaced, not written into";
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));

  ASSERT_TRUE(save(target, std::string()));
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(names_in(m_dir.path()), (std::set<std::string>{"take.wav"}));
}

TEST_P(Staging, FailedWriteLeavesTheOldFileAndNoTemporary) {
  const std::string old_contents = "the recording saved before";
  m_dir.write("take.wav", old_contents);
  m_dir.write("other.wav", old_contents);
  const std::string big(256 * 1024, 'n');
  bool replaced = true;
  bool made = true;
  std::string err;
  {
    file_size_limit limit(64 * 1024);
    ASSERT_TRUE(limit.active());
    CaptureStderr();
    replaced = save(m_dir.file("take.wav"), big);
    made = save(m_dir.file("new.wav"), big);
    err = GetCapturedStderr();
  }
  EXPECT_FALSE(replaced);
  EXPECT_FALSE(made);
  EXPECT_EQ(err.rfind("Failed to write: " + std::string(std::strerror(EFBIG)), 0), 0u) << err;
  EXPECT_EQ(read_file(m_dir.file("take.wav")), old_contents);
  EXPECT_EQ(names_in(m_dir.path()), (std::set<std::string>{"take.wav", "other.wav"}));
}

// A file system mounted for one test and unmounted at its end; mounted() is false where the
// machine does not allow it (not root, no FUSE), with the reason in why().
class mount_point {
 public:
  // A tmpfs with the options ("size=64k").
  static std::unique_ptr<mount_point> tmpfs(const std::string& path, const std::string& options) {
    std::unique_ptr<mount_point> m(new mount_point(path));
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      m->m_mounted = true;
    } else {
      m->m_why = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    }
    return m;
  }
  // The folder source seen through bindfs, a FUSE file system, at path.
  static std::unique_ptr<mount_point> bindfs(const std::string& source, const std::string& path) {
    std::unique_ptr<mount_point> m(new mount_point(path));
    const std::string command = "bindfs '" + source + "' '" + path + "' >/dev/null 2>&1";
    struct stat below, above;
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || std::system(command.c_str()) != 0) {
      m->m_why = "cannot mount bindfs here (no FUSE, no bindfs, or not root)";
    } else if (::stat(source.c_str(), &below) != 0 || ::stat(path.c_str(), &above) != 0 ||
               below.st_dev == above.st_dev) {
      m->m_why = "bindfs did not mount";
    } else {
      m->m_mounted = true;
    }
    return m;
  }
  ~mount_point() {
    if (m_mounted && ::umount(m_path.c_str()) != 0) {
      ::umount2(m_path.c_str(), MNT_DETACH);
    }
  }
  bool mounted() const { return m_mounted; }
  const std::string& why() const { return m_why; }

 private:
  explicit mount_point(const std::string& path) : m_path(path) { fs::create_directories(path); }
  std::string m_path;
  bool m_mounted = false;
  std::string m_why;
};

// A really full file system: a small tmpfs, where the last bytes fail only when they are
// flushed at the end.
TEST_P(Staging, FullDiskLeavesTheOldFile) {
  const std::string small = m_dir.file("small");
  const auto mounted = mount_point::tmpfs(small, "size=64k");
  if (!mounted->mounted()) {
    GTEST_SKIP() << mounted->why();
  }
  const std::string target = small + "/take.wav";
  { std::ofstream(target) << "old"; }
  // Fill the disk up to a few bytes.
  ASSERT_TRUE(save(small + "/filler", std::string(60 * 1024, 'f')));
  CaptureStderr();
  const bool saved = save(target, std::string(8 * 1024, 'm'));
  const std::string err = GetCapturedStderr();
  EXPECT_FALSE(saved);
  EXPECT_EQ(err.rfind("Failed to write: ", 0), 0u) << err;
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(small), (std::set<std::string>{"filler", "take.wav"}));
}

// Bytes i * 31 for i from 0 to size - 1; with a fault, a read that reaches byte fail_at throws
// (an encoder failing part-way) or ends there (a source that ends before its size).
class pattern_source : public vocle::byte_source {
 public:
  enum fault { none, throws, ends };
  pattern_source(std::uint64_t size, fault f = none, std::uint64_t fail_at = 0)
      : m_size(size), m_fault(f), m_fail_at(fail_at) {}
  std::uint64_t size() const override { return m_size; }
  std::size_t read(char* to, std::size_t n) override {
    const std::uint64_t end = m_fault == none ? m_size : m_fail_at;
    if (m_at + n > end && m_fault == throws) {
      throw std::runtime_error("failed to encode");
    }
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, end - m_at));
    for (std::size_t i = 0; i < n; ++i) {
      to[i] = static_cast<char>((m_at + i) * 31);
    }
    m_at += n;
    return n;
  }
  static std::string bytes(std::uint64_t size) {
    pattern_source whole(size);
    std::string out(static_cast<std::size_t>(size), '\0');
    whole.read(&out[0], out.size());
    return out;
  }

 private:
  std::uint64_t m_size;
  fault m_fault;
  std::uint64_t m_fail_at;
  std::uint64_t m_at = 0;
};

// Contents streamed from a source are written as they are read, in blocks, and replace the file
// whole; a source that fails or ends part-way fails the save, which leaves the old file and
// nothing beside it.
TEST_P(Staging, ContentsFromASourceReplaceTheFileOrFailTheSave) {
  const std::string target = m_dir.write("take.wav", "the old take");
  const std::uint64_t size = (3u << 20) + 5;
  pattern_source whole(size);
  ASSERT_TRUE(save_file(target, whole, GetParam()));
  EXPECT_EQ(read_file(target), pattern_source::bytes(size));

  const struct {
    pattern_source::fault fault;
    const char* said;
  } cases[] = {{pattern_source::throws, "failed to encode"},
               {pattern_source::ends, "the contents ended before their size"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    pattern_source failing(size, c.fault, size / 2);
    CaptureStderr();
    const bool saved = save_file(target, failing, GetParam());
    const std::string err = GetCapturedStderr();
    EXPECT_FALSE(saved);
    EXPECT_EQ(err, std::string("Failed to write: ") + c.said + "\n");
    EXPECT_EQ(read_file(target), pattern_source::bytes(size));
    EXPECT_EQ(names_in(m_dir.path()), (std::set<std::string>{"take.wav"}));
  }
}

// A save killed between staging its contents under a hidden name and renaming them leaves a
// whole copy there, and its file may be removed or renamed meanwhile: any later save in the
// folder, of whatever file, removes such copies. A staging file that a running save holds locked
// stays, and so do a user's files that only look like staging names.
TEST_P(Staging, ASaveInTheFolderRemovesWhatKilledSavesOfAnyFileLeft) {
  const std::vector<std::string> left = {".gone.wav.0123-4567-89ab.tmp",
                                         "." + std::string(200, 'n') + ".cdef-0000-9999.tmp",
                                         ".take.wav.ffff-ffff-ffff.tmp"};
  const std::vector<std::string> kept = {
      "..0123-4567-89ab.tmp",      ".notes.0123-4567-89AB.tmp",
      "notes.0123-4567-89ab.tmp",  ".notes.0123-4567-89ab.tmp.bak",
      ".notes.0123_4567-89ab.tmp", ".notes.tmp",
      ".notes.0123-4567-89a.tmp",  "." + std::string(201, 'n') + ".cdef-0000-9999.tmp"};
  for (const std::string& name : left) {
    m_dir.write(name, "a whole copy of a record");
  }
  for (const std::string& name : kept) {
    m_dir.write(name, "a user's file");
  }
  const std::string busy = m_dir.write(".busy.wav.0123-4567-89ab.tmp", "being written");
  const int held = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(0, ::flock(held, LOCK_EX));

  ASSERT_TRUE(save(m_dir.file("other.wav"), "new take"));
  ::close(held);
  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert({"other.wav", ".busy.wav.0123-4567-89ab.tmp"});
  EXPECT_EQ(names_in(m_dir.path()), expected);
  EXPECT_EQ(read_file(m_dir.file("other.wav")), "new take");
}

// A file system that is full to the last byte, and the saves that must write into the file
// itself: a file of another user (the new file could not be given its owner), a file with a
// second hard link, and a file in a folder where the user may not make one. Room for the whole
// new contents is asked for before the first byte changes, so the save fails and the old file
// stays byte for byte. A link to a missing file makes that file, staged in its folder like any
// new file, so nothing is left where it points. With room again the same saves write the new
// contents whole, also where they are shorter than the old ones.
TEST(InPlace, AFullDiskFailsTheSaveAndLeavesTheOldFileByteForByte) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root can mount a tmpfs and save as another user";
  }
  temp_dir dir;
  const std::string small = dir.file("small");
  const auto mounted = mount_point::tmpfs(small, "size=2m,mode=0777");
  if (!mounted->mounted()) {
    GTEST_SKIP() << mounted->why();
  }
  const uid_t other = 47000;
  std::string old_contents(10000, '\0');
  for (std::size_t i = 0; i < old_contents.size(); ++i) {
    old_contents[i] = static_cast<char>(i * 31 + 7);
  }
  const auto write_old = [&](const std::string& path, uid_t owner, mode_t mode) {
    { std::ofstream(path, std::ios::binary) << old_contents; }
    ASSERT_EQ(0, ::chown(path.c_str(), owner, owner));
    ASSERT_EQ(0, ::chmod(path.c_str(), mode));
  };
  write_old(small + "/theirs.wav", 0, 0666);
  write_old(small + "/linked.wav", 0, 0644);
  ASSERT_EQ(0, ::link((small + "/linked.wav").c_str(), (small + "/linked-too.wav").c_str()));
  ASSERT_EQ(0, ::mkdir((small + "/closed").c_str(), 0755));
  write_old(small + "/closed/mine.wav", other, 0644);
  ASSERT_EQ(0, ::symlink((small + "/missing.wav").c_str(), (small + "/link.wav").c_str()));

  const struct {
    const char* what;
    std::string path;  // saved
    std::string file;  // where the contents go
    uid_t uid;         // who saves
  } cases[] = {
      {"another user's file", small + "/theirs.wav", small + "/theirs.wav", other},
      {"a second hard link", small + "/linked.wav", small + "/linked-too.wav", 0},
      {"a folder where no file may be made", small + "/closed/mine.wav", small + "/closed/mine.wav",
       other},
      {"a link to a missing file", small + "/link.wav", small + "/missing.wav", 0},
  };
  const std::string err_file = dir.file("stderr");
  const auto save_as = [&](uid_t uid, const std::string& path, const std::string& contents) {
    return in_child([&] {
      const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (err < 0 || ::dup2(err, 2) < 0) {
        return 2;
      }
      if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                       ::setresuid(uid, uid, uid) != 0)) {
        return 3;
      }
      return save_file(path, contents.data(), contents.size()) ? 1 : 0;
    });
  };

  // Full: a filler takes every block left.
  {
    const int fd = ::open((small + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  const std::set<std::string> names = names_in(small);
  const auto free_blocks = [&] {
    struct statvfs st;
    return ::statvfs(small.c_str(), &st) == 0 ? st.f_bfree : ~0ul;
  };
  const auto free_before = free_blocks();
  const std::string big(600 * 1000, 'n');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(0, save_as(c.uid, c.path, big)) << "the save did not fail";
    EXPECT_EQ(read_file(err_file), "Failed to write: " + std::string(std::strerror(ENOSPC)) + "\n");
    if (fs::exists(c.file)) {
      EXPECT_EQ(read_file(c.file), old_contents);
    } else {
      EXPECT_EQ(c.file, small + "/missing.wav");
    }
    EXPECT_EQ(names_in(small), names);
    EXPECT_EQ(names_in(small + "/closed"), (std::set<std::string>{"mine.wav"}));
    EXPECT_EQ(free_blocks(), free_before) << "a failed save kept room";
  }

  fs::remove(small + "/filler");
  const std::string shorter = "a shorter new take";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(1, save_as(c.uid, c.path, shorter));
    EXPECT_EQ(read_file(c.file), shorter);
  }
  EXPECT_EQ(read_file(small + "/linked.wav"), shorter);
  EXPECT_TRUE(fs::is_symlink(small + "/link.wav"));
  struct stat st;
  ASSERT_EQ(0, ::stat((small + "/theirs.wav").c_str(), &st));
  EXPECT_EQ(0u, st.st_uid) << "the other user's save made the file its own";
  EXPECT_EQ(names_in(small), (std::set<std::string>{"theirs.wav", "linked.wav", "linked-too.wav",
                                                    "closed", "link.wav", "missing.wav"}));
}

// Where no staging file can be made for want of an inode, the save fails and the old file is
// not touched: writing it in place would truncate it and leave it partly overwritten.
TEST_P(Staging, NoFreeInodeFailsTheSaveAndLeavesTheOldFile) {
  const std::string small = m_dir.file("small");
  const auto mounted = mount_point::tmpfs(small, "size=1m,nr_inodes=8");
  if (!mounted->mounted()) {
    GTEST_SKIP() << mounted->why();
  }
  std::string old_contents(10000, '\0');
  for (std::size_t i = 0; i < old_contents.size(); ++i) {
    old_contents[i] = static_cast<char>(i * 31);
  }
  const std::string target = small + "/take.wav";
  { std::ofstream(target, std::ios::binary) << old_contents; }
  std::set<std::string> names{"take.wav"};
  for (int i = 0;; ++i) {
    const std::string name = "used" + std::to_string(i);
    const int fd = ::open((small + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      ASSERT_EQ(ENOSPC, errno);
      break;
    }
    ::close(fd);
    names.insert(name);
  }
  for (const std::string& path : {target, small + "/new.wav"}) {
    CaptureStderr();
    const bool saved = save(path, std::string(20000, 'n'));
    const std::string err = GetCapturedStderr();
    EXPECT_FALSE(saved) << path;
    EXPECT_EQ(err, "Failed to write: " + std::string(std::strerror(ENOSPC)) + "\n") << path;
  }
  EXPECT_EQ(read_file(target), old_contents);
  EXPECT_EQ(names_in(small), names);
}

// With no descriptor left (none at all, or one only, for the folder), the save fails, says why,
// and leaves the old file as it was. In a child process: the limit is the whole process's.
TEST_P(Staging, NoDescriptorLeftFailsTheSaveAndLeavesTheOldFile) {
#if defined(__SANITIZE_ADDRESS__)
  // The undefined-behaviour checker opens files of its own to check a call through a virtual
  // table, and with no descriptor left it reports the report line's stream as broken.
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
  const std::string old_contents(10000, 'o');
  const std::string target = m_dir.write("take.wav", old_contents);
  temp_dir elsewhere;
  const std::string err_file = elsewhere.file("stderr");
  const file_staging staging = GetParam();
  for (int left : {0, 1}) {
    SCOPED_TRACE(std::to_string(left) + " descriptors left");
    const int status = in_child([&] {
      const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err < 0 || ::dup2(err, 2) < 0) {
        return 2;
      }
      struct rlimit few;
      ::getrlimit(RLIMIT_NOFILE, &few);
      few.rlim_cur = 256;
      if (::setrlimit(RLIMIT_NOFILE, &few) != 0) {
        return 2;
      }
      std::vector<int> held;
      for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) {
        held.push_back(fd);
      }
      for (int i = 0; i < left && !held.empty(); ++i) {
        ::close(held.back());
        held.pop_back();
      }
      const std::string contents(20000, 'n');
      return save_file(target, contents.data(), contents.size(), staging) ? 1 : 0;
    });
    EXPECT_EQ(0, status) << "the save did not fail";
    EXPECT_EQ(read_file(err_file), "Failed to write: " + std::string(std::strerror(EMFILE)) + "\n");
    EXPECT_EQ(read_file(target), old_contents);
    EXPECT_EQ(names_in(m_dir.path()), (std::set<std::string>{"take.wav"}));
  }
}

// The descriptor that process pid holds on a file in the folder, "" while it has none.
std::string open_in(pid_t pid, const std::string& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::string found;
  if (DIR* dir = ::opendir(fds.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      char link[4096];
      const std::string path = fds + "/" + entry->d_name;
      const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
      if (n > 0 && std::string(link, n).rfind(folder + "/", 0) == 0) {
        found.assign(link, n);
        break;
      }
    }
    ::closedir(dir);
  }
  return found;
}

// A save killed while it writes: the old file stays whole, and no temporary file is left.
TEST(UnnamedStaging, ASaveKilledPartWayLeavesTheOldFileAndNothingElse) {
  temp_dir dir;
  const std::string target = dir.write("old.wav", "the old take");
  const std::size_t size = 256u << 20;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string big(size, 'n');
    ::_exit(save_file(target, big.data(), big.size()) ? 0 : 1);
  }
  std::string staged;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (staged.empty() && std::chrono::steady_clock::now() < give_up &&
         ::waitpid(child, &status, WNOHANG) == 0) {
    staged = open_in(child, dir.path());
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  ASSERT_FALSE(staged.empty()) << "the save ended before it could be seen writing";
  EXPECT_NE(staged.find("(deleted)"), std::string::npos) << "staged in a named file: " << staged;
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"old.wav"}));
  const std::string now = read_file(target);
  EXPECT_TRUE(now == "the old take" || now == std::string(size, 'n'))
      << "neither old nor new: " << now.size() << " bytes";
}

// From here on in this process, the system call nr fails with the error; with a mask, only
// where its third argument (the flags of openat) has one of the mask's bits. False when no
// such filter can be installed here.
bool refuse_system_call(long nr, int error, __u32 mask = 0) {
#if defined(__x86_64__)
  const __u32 arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  const __u32 arch = AUDIT_ARCH_AARCH64;
#else
  (void)nr;
  (void)error;
  (void)mask;
  return false;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
  const __u32 refusal = SECCOMP_RET_ERRNO | (static_cast<__u32>(error) & SECCOMP_RET_DATA);
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(nr), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      // The argument's low half (little-endian); a mask of 0 refuses every call.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, mask, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, refusal),
      BPF_STMT(BPF_RET | BPF_K, mask ? SECCOMP_RET_ALLOW : refusal),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof *filter), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#endif
}

// Opening an unnamed file fails with the error, as it does on a file system (or a kernel)
// without them.
bool refuse_unnamed_files(int error) {
  return refuse_system_call(__NR_openat, error, O_TMPFILE & ~O_DIRECTORY);
}

// A disk that refuses to flush (a failing disk, a full one behind a file system that writes
// back late) fails the save. Contents that cannot be flushed never get a name, so the old file
// stays as it was; a folder that cannot be flushed takes a new file's name back, while a
// replaced file already holds the new contents, which the failed save cannot take back.
TEST_P(Staging, AFailedFlushFailsTheSave) {
  struct flush_case {
    const char* what;
    long nr;
    bool contents_flushed;
  };
  const flush_case cases[] = {
      {"the contents", __NR_fdatasync, false},
      {"the folder", __NR_fsync, true},
  };
  for (const flush_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    const std::string target = dir.write("take.wav", "the old take");
    const std::string fresh = dir.file("fresh.wav");
    const file_staging staging = GetParam();
    const int status = in_child([&] {
      if (!refuse_system_call(c.nr, EIO)) {
        return 77;
      }
      const std::string contents = "new take";
      const bool replaced = save_file(target, contents.data(), contents.size(), staging);
      const bool made = save_file(fresh, contents.data(), contents.size(), staging);
      return (replaced ? 1 : 0) | (made ? 2 : 0);
    });
    if (status == 77) {
      GTEST_SKIP() << "no seccomp filter can be installed here";
    }
    EXPECT_EQ(0, status) << "a save said true";
    EXPECT_EQ(read_file(target), c.contents_flushed ? "new take" : "the old take");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"take.wav"}));
  }
}

// Without unnamed files the save stages its contents under a name, and still replaces the
// file rather than writing into it.
TEST(UnnamedStaging, WithoutUnnamedFilesTheSaveFallsBackToANamedOne) {
  for (int error : {EOPNOTSUPP, EISDIR, EINVAL}) {
    SCOPED_TRACE(std::strerror(error));
    temp_dir dir;
    const std::string target = dir.write("take.wav", "old");
    const ino_t before = inode_of(target);
    const int status = in_child([&] {
      if (!refuse_unnamed_files(error)) {
        return 77;
      }
      const int probe = ::open(dir.path().c_str(), O_TMPFILE | O_WRONLY, 0600);
      if (probe >= 0 || errno != error) {
        return 2;
      }
      const std::string contents = "new take";
      return save_file(target, contents.data(), contents.size()) &&
                     save_file(dir.file("fresh.wav"), contents.data(), contents.size())
                 ? 0
                 : 1;
    });
    if (status == 77) {
      GTEST_SKIP() << "no seccomp filter can be installed here";
    }
    ASSERT_EQ(0, status);
    EXPECT_EQ(read_file(target), "new take");
    EXPECT_NE(inode_of(target), before) << "written in place";
    EXPECT_EQ(read_file(dir.file("fresh.wav")), "new take");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"take.wav", "fresh.wav"}));
  }
}

// The staging files of the target in the folder (".NAME.*.tmp") with their sizes.
std::vector<std::pair<std::string, off_t>> staged_beside(const std::string& folder,
                                                         const std::string& name) {
  std::vector<std::pair<std::string, off_t>> found;
  const std::string prefix = "." + name + ".";
  for (const std::string& entry : names_in(folder)) {
    struct stat st;
    if (entry.size() > prefix.size() + 4 && entry.rfind(prefix, 0) == 0 &&
        entry.compare(entry.size() - 4, 4, ".tmp") == 0 &&
        ::stat((folder + "/" + entry).c_str(), &st) == 0) {
      found.emplace_back(entry, st.st_size);
    }
  }
  return found;
}

// Waits while the child runs until it has written into a staging file of the target; that
// file's name, "" when the child ended first or a minute went by.
std::string wait_for_staging(pid_t child, const std::string& folder, const std::string& name) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (std::chrono::steady_clock::now() < give_up && ::waitpid(child, &status, WNOHANG) == 0) {
    for (const auto& staged : staged_beside(folder, name)) {
      if (staged.second > 0) {
        return staged.first;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return "";
}

// size bytes of 'n' whose reader, once it has had its first piece, waits until the gate (the
// reading end of a pipe) gives a byte or closes: a save of it is seen writing for as long as the
// test needs, however fast the disk.
class gated_source : public vocle::byte_source {
 public:
  gated_source(std::uint64_t size, int gate) : m_size(size), m_gate(gate) {}
  std::uint64_t size() const override { return m_size; }
  std::size_t read(char* to, std::size_t n) override {
    if (m_at > 0 && m_gate >= 0) {
      char byte;
      while (::read(m_gate, &byte, 1) < 0 && errno == EINTR) {
      }
      m_gate = -1;
    }
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, m_size - m_at));
    std::memset(to, 'n', n);
    m_at += n;
    return n;
  }

 private:
  std::uint64_t m_size;
  int m_gate;
  std::uint64_t m_at = 0;
};

// Forks a child that saves size bytes of 'n' to the target and exits 0 when the save says true.
// The save stops after its first piece until the test writes to gate or closes it.
pid_t save_in_child(const std::string& target, std::size_t size, file_staging staging, int& gate) {
  int ends[2];
  if (::pipe(ends) != 0) {
    return -1;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[1]);
    gated_source contents(size, ends[0]);
    ::_exit(save_file(target, contents, staging) ? 0 : 1);
  }
  ::close(ends[0]);
  gate = ends[1];
  return child;
}

// On a file system without unnamed files (FUSE) a save killed while it writes leaves its
// hidden staging file; the next save of the same target removes it.
TEST(UnnamedStaging, WithoutUnnamedFilesTheNextSaveRemovesWhatAKilledSaveLeft) {
  temp_dir dir;
  const std::string below = dir.file("below");
  fs::create_directories(below);
  const std::string folder = dir.file("fuse");
  const auto mounted = mount_point::bindfs(below, folder);
  if (!mounted->mounted()) {
    GTEST_SKIP() << mounted->why();
  }
  const int probe = ::open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
  const int probe_error = errno;
  if (probe >= 0) {
    ::close(probe);
    GTEST_SKIP() << "this FUSE mount has unnamed files";
  }
  if (probe_error != EOPNOTSUPP) {
    GTEST_SKIP() << "unnamed files refused with " << std::strerror(probe_error);
  }
  const std::string target = folder + "/take.wav";
  { std::ofstream(target) << "the old take"; }

  int gate = -1;
  const pid_t child = save_in_child(target, 200u << 20, file_staging::unnamed, gate);
  ASSERT_GE(child, 0);
  const std::string staged = wait_for_staging(child, folder, "take.wav");
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(gate);
  ASSERT_FALSE(staged.empty()) << "the save ended before it could be seen writing (it "
                               << (WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "succeeded)"
                                                                                 : "failed)");
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(read_file(target), "the old take");
  ASSERT_EQ(names_in(folder), (std::set<std::string>{"take.wav", staged}));

  ASSERT_TRUE(save_file(target, "new take", 8));
  EXPECT_EQ(read_file(target), "new take");
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"take.wav"}));
}

// A save that is still writing keeps its staging file while another save of the same target
// runs, and then completes.
TEST(NamedStaging, AStagingFileOfARunningSaveIsLeftToIt) {
  temp_dir dir;
  const std::string target = dir.write("take.wav", "the old take");
  const std::size_t size = 200u << 20;
  int gate = -1;
  const pid_t child = save_in_child(target, size, file_staging::named, gate);
  ASSERT_GE(child, 0);
  const std::string staged = wait_for_staging(child, dir.path(), "take.wav");
  int status = 0;
  if (staged.empty()) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    ::close(gate);
    FAIL() << "the save ended before it could be seen writing";
  }

  // The child's save waits at its gate, half-written, while another save runs.
  const bool saved = save_file(target, "new take", 8, file_staging::named);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"take.wav", staged}));
  ::close(gate);
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  EXPECT_TRUE(saved);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the waiting save failed";
  const std::string now = read_file(target);
  EXPECT_TRUE(now == std::string(size, 'n')) << "not the last save's: " << now.size() << " bytes";
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"take.wav"}));
}

}  // namespace
