#include "core/audio/audio_system_lock.h"

namespace vocle {
namespace audio {
namespace {

// Never destroyed: a worker may still close its stream while the process's statics go.
std::recursive_mutex& the_mutex() {
  static std::recursive_mutex* const mutex = new std::recursive_mutex();
  return *mutex;
}

}  // namespace

audio_system_lock::audio_system_lock() : m_lock(the_mutex()) {}

audio_system_lock::~audio_system_lock() {}

}  // namespace audio
}  // namespace vocle
