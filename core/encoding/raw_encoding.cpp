/*
 * Writes each sample as two little-endian bytes, with nothing before or after. The size therefore
 * follows from the count alone, and the source can stream straight from the view.
 */
#include "core/encoding/raw_encoding.h"

#include <boost/make_shared.hpp>

#include "core/encoding/little_endian.h"
#include "core/foundation/sample_view_source.h"

namespace vocle {

raw_encoding::raw_encoding(double sample_rate, std::uint32_t sample_format, std::uint64_t channels,
                           bool interleaved)
    : encoding(sample_rate, sample_format, channels, interleaved) {}

void raw_encoding::encode(binary& out, const sample_view& samples) {
  little_endian::append_samples(out, samples);
}

std::uint64_t raw_encoding::encoded_size(std::size_t count) const {
  return 2 * static_cast<std::uint64_t>(count);
}

// Nothing is encoded up front: the source keeps the view and gives out its bytes as they are read.
boost::shared_ptr<byte_source> raw_encoding::source(const sample_view& samples) {
  return boost::make_shared<sample_view_source>(samples);
}

}  // namespace vocle
