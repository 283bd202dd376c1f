// Preloaded into a process (LD_PRELOAD), stops it in the middle of its first write into one
// folder, so that a test can kill it at a known point rather than race to catch it writing.
//
//   VOCLE_HOLD_FOLDER  the folder, absolute, as /proc/self/fd names it (no trailing slash)
//   VOCLE_HOLD_REPORT  a file that the shim makes once it holds, holding the path of the file
//                      being written (an unnamed O_TMPFILE file shows as
//                      "FOLDER/#INODE (deleted)", a hidden staging file by its name)
//
// The first write(), pwrite() or writev() family call of at least one byte to a descriptor whose
// file lies in the folder writes part of its bytes (half, at least one), makes the report, and
// then never returns: the thread waits until the process is killed. Every other call, before and
// after, passes through unchanged. Writes that the C library makes inside itself (the buffers of
// stdio) do not pass through here.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static char g_folder[PATH_MAX];
static char g_report[PATH_MAX];
static atomic_int g_claimed;

__attribute__((constructor)) static void read_settings(void) {
  const char* folder = getenv("VOCLE_HOLD_FOLDER");
  const char* report = getenv("VOCLE_HOLD_REPORT");
  if (folder && report && folder[0] == '/' && strlen(folder) < sizeof g_folder &&
      strlen(report) + 8 < sizeof g_report) {
    strcpy(g_folder, folder);
    strcpy(g_report, report);
  }
}

static void* next_symbol(const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  if (!symbol) {
    abort();  // a process whose writes go nowhere must not go on
  }
  return symbol;
}

// The next definition of the function (the C library's), looked up once.
#define NEXT(type, name)                                     \
  ({                                                         \
    static type cached;                                      \
    type found = __atomic_load_n(&cached, __ATOMIC_ACQUIRE); \
    if (!found) {                                            \
      found = (type)next_symbol(#name);                      \
      __atomic_store_n(&cached, found, __ATOMIC_RELEASE);    \
    }                                                        \
    found;                                                   \
  })

typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef ssize_t (*pwrite_fn)(int, const void*, size_t, off_t);
typedef ssize_t (*pwrite64_fn)(int, const void*, size_t, off64_t);
typedef ssize_t (*writev_fn)(int, const struct iovec*, int);
typedef ssize_t (*pwritev_fn)(int, const struct iovec*, int, off_t);
typedef ssize_t (*pwritev2_fn)(int, const struct iovec*, int, off_t, int);

// The path of the descriptor's file; "" when it has none.
static void path_of(int fd, char* path, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, size - 1);
  path[n > 0 ? n : 0] = '\0';
}

// True for the one call that is held: bytes to a file in the folder, the first time.
static int claims(int fd, size_t bytes) {
  if (bytes == 0 || g_folder[0] == '\0' || atomic_load(&g_claimed)) {
    return 0;
  }
  char path[PATH_MAX];
  path_of(fd, path, sizeof path);
  const size_t length = strlen(g_folder);
  if (strncmp(path, g_folder, length) != 0 || path[length] != '/') {
    return 0;
  }
  int expected = 0;
  return atomic_compare_exchange_strong(&g_claimed, &expected, 1);
}

// How much of the held call reaches the file: half, at least one byte.
static size_t part(size_t bytes) {
  return bytes > 1 ? bytes / 2 : bytes;
}

// Says where it holds (the report appears whole, by a rename), then waits for the end.
__attribute__((noreturn)) static void hold(int fd) {
  char path[PATH_MAX];
  path_of(fd, path, sizeof path);
  char staged[PATH_MAX + 8];
  snprintf(staged, sizeof staged, "%s.tmp", g_report);
  const int out = open(staged, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out >= 0) {
    const size_t length = strlen(path);
    path[length] = '\n';
    (void)!NEXT(write_fn, write)(out, path, length + 1);
    close(out);
    rename(staged, g_report);
  }
  for (;;) {
    pause();
  }
}

// The held call of a vector: part of its first bytes, at the offset (-1: the file's position).
static ssize_t held_vector(int fd, const struct iovec* iov, int count, off_t offset) {
  int i = 0;
  while (i < count && iov[i].iov_len == 0) {
    ++i;
  }
  const ssize_t n =
      offset == -1 ? NEXT(write_fn, write)(fd, iov[i].iov_base, part(iov[i].iov_len))
                   : NEXT(pwrite_fn, pwrite)(fd, iov[i].iov_base, part(iov[i].iov_len), offset);
  if (n > 0) {
    hold(fd);
  }
  return n;
}

static size_t vector_bytes(const struct iovec* iov, int count) {
  size_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    bytes += iov[i].iov_len;
  }
  return bytes;
}

ssize_t write(int fd, const void* data, size_t bytes) {
  if (claims(fd, bytes)) {
    const ssize_t n = NEXT(write_fn, write)(fd, data, part(bytes));
    if (n > 0) {
      hold(fd);
    }
    return n;
  }
  return NEXT(write_fn, write)(fd, data, bytes);
}

ssize_t pwrite(int fd, const void* data, size_t bytes, off_t offset) {
  if (claims(fd, bytes)) {
    const ssize_t n = NEXT(pwrite_fn, pwrite)(fd, data, part(bytes), offset);
    if (n > 0) {
      hold(fd);
    }
    return n;
  }
  return NEXT(pwrite_fn, pwrite)(fd, data, bytes, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t bytes, off64_t offset) {
  if (claims(fd, bytes)) {
    const ssize_t n = NEXT(pwrite64_fn, pwrite64)(fd, data, part(bytes), offset);
    if (n > 0) {
      hold(fd);
    }
    return n;
  }
  return NEXT(pwrite64_fn, pwrite64)(fd, data, bytes, offset);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  if (count > 0 && claims(fd, vector_bytes(iov, count))) {
    return held_vector(fd, iov, count, -1);
  }
  return NEXT(writev_fn, writev)(fd, iov, count);
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
  if (count > 0 && claims(fd, vector_bytes(iov, count))) {
    return held_vector(fd, iov, count, offset);
  }
  return NEXT(pwritev_fn, pwritev)(fd, iov, count, offset);
}

ssize_t pwritev2(int fd, const struct iovec* iov, int count, off_t offset, int flags) {
  if (count > 0 && claims(fd, vector_bytes(iov, count))) {
    return held_vector(fd, iov, count, offset);
  }
  return NEXT(pwritev2_fn, pwritev2)(fd, iov, count, offset, flags);
}
