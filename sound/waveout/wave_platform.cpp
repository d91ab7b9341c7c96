/*
 * Chooses, at each wavePlatform call, between the platform last set and the system's.
 */
#include <tunepak/sound/waveout/wave_platform.h>

#include <atomic>

namespace tunepak {

namespace {
std::atomic<WavePlatform*> platformInUse{nullptr};  // null: the system's
}

WavePlatform& wavePlatform() {
  WavePlatform* platform = platformInUse.load(std::memory_order_acquire);
  return platform != nullptr ? *platform : systemWavePlatform();
}

void setWavePlatform(WavePlatform* platform) {
  // Pairs with the acquire load: a thread that gets this pointer also sees the setup written
  // before it.
  platformInUse.store(platform, std::memory_order_release);
}

}  // namespace tunepak
