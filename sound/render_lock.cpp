/*
 * Creates the lock on first call, which C++ makes thread-safe.
 */
#include <tunepak/sound/render_lock.h>

namespace tunepak {

std::recursive_mutex& renderMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

}  // namespace tunepak
