/*
 * Helpers that let encoding tests check encoder output against outside tools. encode runs the
 * project's encoder into a new empty buffer. The shell runners pipe a command's output back with
 * its exit status, so sox can decode the written file and ffprobe can describe it. quote wraps
 * paths in single quotes before they go into those command lines. le16, le32 and text check bounds
 * and throw out_of_range, and rms measures how loud a span of samples is.
 */
#include "peer_tools.h"

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "common/raw_samples.h"
#include "core/encoding/encoding.h"

namespace vocle {
namespace peers {

namespace {

// The pipe is read in 4096-byte chunks until fread returns 0. The status stays -1 if popen or
// pclose fails or the shell did not exit normally.
result run_shell(const std::string& command) {
  result r{-1, std::string()};
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    return r;
  }
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    r.output.append(chunk, got);
  }
  const int status = ::pclose(pipe);
  if (status != -1 && WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
  }
  return r;
}

}  // namespace

binary encode(const std::string& format, const std::vector<std::int16_t>& samples, double rate,
              std::uint32_t sample_format, std::uint64_t channels) {
  binary out(std::size_t(0));
  encoding::create(format, rate, sample_format, channels, false)->encode(out, samples);
  return out;
}

result run(const std::string& command) {
  // The parentheses group the whole command, so the redirection covers every part: in "a; b" both
  // write their errors into output.
  return run_shell("(" + command + ") 2>&1");
}

result run_stdout(const std::string& command) {
  return run_shell("(" + command + ") 2>/dev/null");
}

std::string quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // A quote inside closes the quoting, adds an escaped quote, then reopens it: it's becomes
      // 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string write_file(const binary& data, const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.begin(), static_cast<std::streamsize>(data.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
  return path;
}

std::vector<std::int16_t> read_raw(const std::string& path) {
  return testkit::read_raw_samples(path);
}

std::vector<std::int16_t> decode_with_sox(const std::string& path, const std::string& scratch) {
  const result r =
      run("sox -D " + quote(path) + " -t raw -e signed-integer -b 16 -c 1 -L " + quote(scratch));
  if (r.status != 0) {
    throw std::runtime_error("sox could not decode " + path + ": " + r.output);
  }
  return read_raw(scratch);
}

std::uint32_t le16(const binary& data, std::size_t offset) {
  if (offset + 2 > data.size()) {
    throw std::out_of_range("le16 past the end");
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data.begin()) + offset;
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8);
}

std::uint32_t le32(const binary& data, std::size_t offset) {
  // The second 16-bit read goes into the high half: bytes 01 02 03 04 give 0x04030201.
  return le16(data, offset) | (le16(data, offset + 2) << 16);
}

std::string text(const binary& data, std::size_t offset, std::size_t length) {
  if (offset + length > data.size()) {
    throw std::out_of_range("text past the end");
  }
  return std::string(data.begin() + offset, length);
}

double rms(const std::vector<std::int16_t>& samples, std::size_t first, std::size_t last) {
  // Clamping lets a large last mean "to the end"; a first at or past the end gives 0.
  last = std::min(last, samples.size());
  if (first >= last) {
    return 0.0;
  }
  double sum = 0.0;
  for (std::size_t i = first; i < last; ++i) {
    // Squares are summed in double, so many squares of up to 32768² cannot overflow.
    sum += double(samples[i]) * samples[i];
  }
  return std::sqrt(sum / double(last - first));
}

std::string ffprobe_stream(const std::string& path) {
  const result r = run_stdout(
      "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels "
      "-of default=noprint_wrappers=1 " +
      quote(path));
  // A failed probe gives "", so callers compare against the empty string for an unreadable file.
  return r.status == 0 ? r.output : std::string();
}

}  // namespace peers
}  // namespace vocle
