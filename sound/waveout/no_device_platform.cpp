// Where the system has no wave output of ours (a platform other than Windows
// and Linux, or a Linux build without the sound server's client library),
// its platform is a simulated one without any device: detectDevice answers
// 0 and no device opens.
#include <tunepak/sound/waveout/simulated_wave_platform.h>

namespace tunepak {

WavePlatform& systemWavePlatform() {
  static SimulatedWavePlatform noDevices;
  return noDevices;
}

bool systemPlaysLive() { return false; }

}  // namespace tunepak
