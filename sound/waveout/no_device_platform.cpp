// Where the system has no wave output of ours (every platform but Windows),
// its platform is a simulated one without any device: detectDevice answers
// 0 and no device opens.
#include "sound/waveout/simulated_wave_platform.h"

namespace tunepak {

WavePlatform& systemWavePlatform() {
  static SimulatedWavePlatform noDevices;
  return noDevices;
}

}  // namespace tunepak
