// The WAV DVI-ADPCM image of a record as a byte_source: the header, then the blocks, each
// encoded from the view only when the reader gets to it, so the image is never held whole. One
// coder state runs through the record, as in adpcm::append_wav, which reads this source.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/encoding/adpcm.h"
#include "core/foundation/byte_source.h"
#include "core/foundation/sample_view.h"

namespace vocle {

class adpcm_source : public byte_source {
 public:
  // Keeps the view (and so the storage it holds) alive.
  explicit adpcm_source(sample_view samples);
  ~adpcm_source() override;
  adpcm_source(const adpcm_source&) = delete;
  adpcm_source& operator=(const adpcm_source&) = delete;

  // adpcm::wav_size of the record.
  std::uint64_t size() const override;
  std::size_t read(char* to, std::size_t n) override;

 private:
  // Encodes the next block into m_pending.
  void next_block();

  const sample_view m_samples;
  sample_view::reader m_reader;
  const std::uint32_t m_count;  // the samples the image holds
  std::uint32_t m_encoded;      // of them, those encoded so far
  adpcm::state m_state;
  // Bytes made but not read yet: the header, then one block at a time.
  std::uint32_t m_pending[adpcm::block_size / 4];
  std::size_t m_pending_size;
  std::size_t m_pending_at;
};

}  // namespace vocle
