/*
 * Builds a fixed 44-byte RIFF/WAVE header for 16-bit mono at the truncated integer rate, then
 * appends the samples' little-endian bytes. encode writes both into the buffer at once. source
 * builds the header up front and streams the samples from the view behind it.
 */
#include "core/encoding/wav_encoding.h"

#include <cstring>

#include <boost/make_shared.hpp>

#include "core/encoding/little_endian.h"
#include "core/foundation/prefixed_source.h"
#include "core/foundation/sample_view_source.h"

namespace vocle {

namespace {

using little_endian::put16;
using little_endian::put32;

}  // namespace

constexpr std::size_t wav_encoding::header_size;

wav_encoding::wav_encoding(double sample_rate, std::uint32_t sample_format, std::uint64_t channels,
                           bool interleaved)
    : encoding(sample_rate, sample_format, channels, interleaved) {}

// For 1000 samples at 16000 Hz: data_size 2000, RIFF size 2036, byte rate 32000, block align 2.
std::string wav_encoding::header(std::size_t count) const {
  const std::uint32_t channels = 1;
  const std::uint32_t bits = 16;
  const std::uint32_t rate = integer_rate();
  // Sizes are 32-bit fields; they wrap beyond 4 GiB like any RIFF writer's.
  const std::uint32_t data_size = static_cast<std::uint32_t>(count * 2);

  char bytes[header_size];
  std::memcpy(bytes + 0, "RIFF", 4);
  put32(bytes + 4, data_size + 36);
  std::memcpy(bytes + 8, "WAVE", 4);
  std::memcpy(bytes + 12, "fmt ", 4);
  // 16 is the length of the PCM fmt chunk body; the format tag that follows, 1, means uncompressed
  // PCM.
  put32(bytes + 16, 16);
  put16(bytes + 20, 1);
  put16(bytes + 22, channels);
  put32(bytes + 24, rate);
  // Multiplied in 64 bits so a rate near 2^32 does not overflow partway, then cut to the 32-bit
  // field.
  put32(bytes + 28, static_cast<std::uint32_t>(std::uint64_t(channels) * rate * bits / 8));
  put16(bytes + 32, channels * bits / 8);
  put16(bytes + 34, bits);
  std::memcpy(bytes + 36, "data", 4);
  put32(bytes + 40, data_size);
  return std::string(bytes, header_size);
}

void wav_encoding::encode(binary& out, const sample_view& samples) {
  const std::string head = header(samples.size());
  // Reserves room for the header and every sample byte, so the two appends do not reallocate.
  out.reserve(out.size() + header_size + 2 * samples.size());
  out.append(head.data(), head.size());
  little_endian::append_samples(out, samples);
}

boost::shared_ptr<byte_source> wav_encoding::source(const sample_view& samples) {
  // The header is fixed now from the view's sample count; the sample bytes are read from the view
  // only as the source is drained.
  return boost::make_shared<prefixed_source>(header(samples.size()),
                                             boost::make_shared<sample_view_source>(samples));
}

std::uint64_t wav_encoding::encoded_size(std::size_t count) const {
  return header_size + 2 * static_cast<std::uint64_t>(count);
}

}  // namespace vocle
