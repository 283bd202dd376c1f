/*
 * Serves a fixed prefix's bytes and then the bytes of another source, tracking how far into the
 * prefix reads have gone.
 */
#include "core/foundation/prefixed_source.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vocle {

prefixed_source::prefixed_source(std::string prefix, boost::shared_ptr<byte_source> rest)
    : m_prefix(std::move(prefix)), m_rest(std::move(rest)), m_position(0) {}

prefixed_source::~prefixed_source() = default;

std::uint64_t prefixed_source::size() const {
  return m_prefix.size() + (m_rest ? m_rest->size() : 0);
}

std::size_t prefixed_source::read(char* to, std::size_t n) {
  // m_position never passes the prefix's length, so this never underflows: with a 44-byte prefix
  // and n = 100, 44 bytes come from it and 56 are asked of m_rest.
  const std::size_t own = std::min(n, m_prefix.size() - m_position);
  if (own) {
    std::memcpy(to, m_prefix.data() + m_position, own);
    m_position += own;
  }
  // m_rest is read only once the prefix is spent; a null m_rest ends the data at the prefix.
  return own + (m_rest && own < n ? m_rest->read(to + own, n - own) : 0);
}

}  // namespace vocle
