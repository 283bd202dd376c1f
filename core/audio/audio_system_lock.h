// The one lock of the process around PortAudio. PortAudio's calls outside the stream callbacks
// (its start and end, the device list, opening, starting, polling, stopping and closing streams)
// work on process-wide state without a lock of their own, such as the list of open streams that
// Pa_Terminate closes: two of them at once, from the workers of two pages or from a worker and the
// end of the library, corrupt it (a stream left in the list after it was freed, and closed again
// at the end). So every such call is made holding this lock, and only for the call itself.
//
// What may wait for what, so that the lock never deadlocks:
//  - The stream callbacks never take it. A stop or close made under it waits for its stream's
//    callback to return, and that callback may be waiting for its buffer's mutex.
//  - A buffer's mutex may be held when this lock is taken (a worker opens, starts and polls its
//    stream under its buffer's mutex), never the other way round. The worker closes its stream
//    without the buffer's mutex, and no other worker takes the buffer over before the stream is
//    closed; so while a close waits under this lock, the buffer's mutex is held at most briefly,
//    by threads that do not take this lock then (the page, a stop).
//  - The end of the audio system (Pa_Terminate, which closes what is still open) comes only once
//    every worker has ended.
//  - Nothing that holds it waits for another thread's work (a worker, a page, a condition).
// The lock is recursive, so that a helper that takes it (the device list) may be called from code
// that holds it already.
#pragma once

#include <mutex>

#include <boost/noncopyable.hpp>

namespace vocle {
namespace audio {

class audio_system_lock : private boost::noncopyable {
 public:
  audio_system_lock();
  ~audio_system_lock();

 private:
  std::unique_lock<std::recursive_mutex> m_lock;
};

}  // namespace audio
}  // namespace vocle
