// The playback settings shared by the command line and the sound output, and
// the sound output's update operation.
#pragma once

#include <atomic>
#include <cstdint>

#include <tunepak/base/export.h>

namespace tunepak TUNEPAK_API {

inline constexpr std::uint16_t OutputStereo = 1;  // outputFlags bit 0
inline constexpr std::uint16_t Output16Bit = 2;   // outputFlags bit 1

// A small integer that one thread writes while another reads it. Reads and
// writes are whole (relaxed atomic); otherwise it behaves like a plain T,
// copies included.
template <typename T>
class SharedSetting {
 public:
  constexpr SharedSetting(T value = T{}) noexcept : value_(value) {}
  SharedSetting(const SharedSetting& other) noexcept : value_(other.load()) {}
  SharedSetting& operator=(const SharedSetting& other) noexcept { return *this = other.load(); }
  SharedSetting& operator=(T value) noexcept {
    value_.store(value, std::memory_order_relaxed);
    return *this;
  }
  operator T() const noexcept { return load(); }
  T load() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<T> value_;
};

struct OutputConfig {
  std::uint16_t mixRate = 44100;  // Hz at which the device is opened
  std::uint16_t outputFlags = 0;  // OutputStereo | Output16Bit
  // Voices in use, 1..8 while playing; set by the host, read by every block
  // that the timer thread renders.
  SharedSetting<std::uint8_t> voiceCount = 0;
};

// The one process-wide OutputConfig.
OutputConfig& outputConfig();

// The sound output's update operation: takes nothing, does nothing.
void update();

}  // namespace tunepak
