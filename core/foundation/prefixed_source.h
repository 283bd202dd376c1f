// A byte_source that gives a few bytes of its own, a file's header, before the bytes of another
// source: a "wav" record is its header followed by the samples' own bytes, read from the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "core/foundation/byte_source.h"

namespace vocle {

class prefixed_source : public byte_source {
 public:
  // rest may be null: the prefix alone.
  prefixed_source(std::string prefix, boost::shared_ptr<byte_source> rest);
  ~prefixed_source() override;

  std::uint64_t size() const override;
  std::size_t read(char* to, std::size_t n) override;

 private:
  const std::string m_prefix;
  const boost::shared_ptr<byte_source> m_rest;
  std::size_t m_position;  // in the prefix
};

}  // namespace vocle
