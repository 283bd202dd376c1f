// Ogg streams compared as their packets: the Ogg encoders draw a random serial number for every
// stream, so two streams of the same packets differ in it (and in each page's checksum).
#pragma once

#include "core/foundation/binary.h"

namespace vocle {
namespace testkit {

// The Ogg stream with every page's serial number and checksum set to zero, so that two streams
// of the same packets compare equal. Throws std::runtime_error when data is not a whole stream.
binary without_ogg_serials(const binary& data);

}  // namespace testkit
}  // namespace vocle
