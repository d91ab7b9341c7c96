// Keeps the host's thread and the thread that renders blocks apart.
//
// The voices and the sample slots are read and written by the mixer on the
// output timer's thread and by the voice and sample operations on the host's
// thread. Every block is rendered while holding this lock, and every voice
// operation (and the sample operations of the sound driver table) takes it
// too, so a call from the host lands wholly before or wholly after a block.
// The lock is recursive: MixTickHook runs inside the render, on the render's
// thread, and may call the voice operations there; they take effect in that
// same block.
#pragma once

#include <mutex>

namespace tunepak {

std::recursive_mutex& renderMutex();

// Holds renderMutex() for the lifetime of the object.
class RenderLock {
 public:
  RenderLock() : guard_(renderMutex()) {}
  RenderLock(const RenderLock&) = delete;
  RenderLock& operator=(const RenderLock&) = delete;

 private:
  std::lock_guard<std::recursive_mutex> guard_;
};

}  // namespace tunepak
