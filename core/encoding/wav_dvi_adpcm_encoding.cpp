/*
 * Routes the three entry points to the adpcm helpers. encode appends the whole image at once,
 * encoded_size asks adpcm::wav_size, and source streams the image block by block through
 * adpcm_source. Every one of these overrides the PCM versions inherited from wav_encoding.
 */
#include "core/encoding/wav_dvi_adpcm_encoding.h"

#include <boost/make_shared.hpp>

#include "core/encoding/adpcm.h"
#include "core/encoding/adpcm_source.h"

namespace vocle {

wav_dvi_adpcm_encoding::wav_dvi_adpcm_encoding(double sample_rate, std::uint32_t sample_format,
                                               std::uint64_t channels, bool interleaved)
    : wav_encoding(sample_rate, sample_format, channels, interleaved) {}

void wav_dvi_adpcm_encoding::encode(binary& out, const sample_view& samples) {
  adpcm::append_wav(out, samples);
}

std::uint64_t wav_dvi_adpcm_encoding::encoded_size(std::size_t count) const {
  return adpcm::wav_size(count);
}

boost::shared_ptr<byte_source> wav_dvi_adpcm_encoding::source(const sample_view& samples) {
  return boost::make_shared<adpcm_source>(samples);
}

}  // namespace vocle
