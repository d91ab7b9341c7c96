// The playback settings shared by the command line and the sound output, and
// the sound output's update operation.
#pragma once

#include <cstdint>

namespace tunepak {

inline constexpr std::uint16_t OutputStereo = 1;  // outputFlags bit 0
inline constexpr std::uint16_t Output16Bit = 2;   // outputFlags bit 1

struct OutputConfig {
  std::uint16_t mixRate = 44100;  // Hz at which the device is opened
  std::uint16_t outputFlags = 0;  // OutputStereo | Output16Bit
  std::uint8_t voiceCount = 0;    // voices in use, 1..8 while playing; set by the host
};

// The one process-wide OutputConfig.
OutputConfig& outputConfig();

// The sound output's update operation: takes nothing, does nothing.
void update();

}  // namespace tunepak
