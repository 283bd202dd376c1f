/*
 * Streams the DVI-ADPCM WAV image of a sample view in pieces: the header is staged first, and each
 * later block is encoded into the same staging buffer only once read has copied all of the
 * previous one out. One coder state runs through every block.
 */
#include "core/encoding/adpcm_source.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vocle {

static_assert(adpcm::header_size <= adpcm::block_size, "the header is staged like a block");

adpcm_source::adpcm_source(sample_view samples)
    : m_samples(std::move(samples)),
      m_reader(m_samples),
      m_count(adpcm::image_samples(m_samples.size())),
      m_encoded(0),
      m_state{0, 0},
      m_pending_size(adpcm::header_size),
      m_pending_at(0) {
  adpcm::write_wav_header(reinterpret_cast<std::uint8_t*>(m_pending), m_count,
                          adpcm::wav_data_size(m_count));
}

adpcm_source::~adpcm_source() = default;

std::uint64_t adpcm_source::size() const {
  return adpcm::wav_size(m_samples.size());
}

void adpcm_source::next_block() {
  std::int16_t block[adpcm::samples_per_block];
  const std::size_t count =
      m_reader.read(block, std::min<std::size_t>(adpcm::samples_per_block, m_count - m_encoded));
  m_encoded += static_cast<std::uint32_t>(count);
  m_pending_size = adpcm::encode_block(m_state, block, count, m_pending);
  m_pending_at = 0;
}

std::size_t adpcm_source::read(char* to, std::size_t n) {
  std::size_t given = 0;
  while (given < n) {
    if (m_pending_at == m_pending_size) {
      // The staged bytes are spent and every counted sample is encoded, so the image is over and
      // fewer than n bytes come back.
      if (m_encoded == m_count) {
        break;
      }
      next_block();
    }
    const std::size_t piece = std::min(n - given, m_pending_size - m_pending_at);
    std::memcpy(to + given, reinterpret_cast<const char*>(m_pending) + m_pending_at, piece);
    m_pending_at += piece;
    given += piece;
  }
  return given;
}

}  // namespace vocle
