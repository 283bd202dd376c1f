/*
 * Copies an Ogg stream and zeroes each page's serial number and checksum, stepping from page to
 * page by header length, segment table and body; throws when a page is missing or cut.
 */
#include "common/ogg_serials.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vocle {
namespace testkit {

binary without_ogg_serials(const binary& data) {
  binary out(data.begin(), data.size());
  unsigned char* bytes = reinterpret_cast<unsigned char*>(out.begin());
  std::size_t at = 0;
  while (at < out.size()) {
    // A page: "OggS", version, type, granule (8), serial (4), sequence (4), checksum (4), the
    // segment count and table, then the body.
    if (at + 27 > out.size() || std::string(out.begin() + at, 4) != "OggS") {
      throw std::runtime_error("no Ogg page at byte " + std::to_string(at));
    }
    const std::size_t segments = bytes[at + 26];
    if (at + 27 + segments > out.size()) {
      throw std::runtime_error("cut Ogg page at byte " + std::to_string(at));
    }
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) {
      body += bytes[at + 27 + i];
    }
    std::fill(bytes + at + 14, bytes + at + 18, 0);
    std::fill(bytes + at + 22, bytes + at + 26, 0);
    // A page with two segments of 255 and 10 bytes has a 265-byte body, so the next page starts 27
    // + 2 + 265 = 294 bytes on.
    at += 27 + segments + body;
  }
  // Past the end means the last page's body was cut short.
  if (at != out.size()) {
    throw std::runtime_error("cut Ogg page at the end");
  }
  return out;
}

}  // namespace testkit
}  // namespace vocle
