// wave_output_probe: the wave output on the real device, for the tests that
// run it under wine against a private sound server.
//
//   wave_output_probe devices        detect and open the device, then close it
//   wave_output_probe play SECONDS   also play the known sequence for SECONDS
//
// It prints what it found as lines of `name=value`: the platform's devices
// (`devices`, `device.N`, `mapper`), `detect`, `open`, `deviceName` and
// `outputFlags`; while playing, `position=MILLISECONDS,BYTES` about every
// 50 ms (the device's played-byte count against the steady clock), then
// `timer` (startOutput's answer) and `blocks` (blocks rendered in all).
// Exit status 0 once it got that far, 2 for wrong arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <tunepak/base/output_config.h>
#include <tunepak/sound/waveout/sound_driver.h>
#include <tunepak/sound/waveout/wave_output.h>
#include <tunepak/sound/waveout/wave_platform.h>
#include "tests/support/known_sequence.h"

namespace {

using namespace tunepak;

constexpr std::uint16_t ToolMixRate = 21600;  // Hz, as the command line sets it
constexpr auto PositionInterval = std::chrono::milliseconds(50);

void printDevices() {
  WavePlatform& platform = wavePlatform();
  const std::uint32_t count = platform.deviceCount();
  std::printf("devices=%u\n", count);
  for (std::uint32_t device = 0; device < count; ++device) {
    WaveOutCaps caps;
    platform.deviceCaps(device, caps);
    caps.szPname[sizeof caps.szPname - 1] = '\0';
    std::printf("device.%u=%s\n", device, caps.szPname);
  }
  WaveOutCaps caps;
  platform.deviceCaps(WaveMapper, caps);
  caps.szPname[sizeof caps.szPname - 1] = '\0';
  std::printf("mapper=%s\n", caps.szPname);
}

void play(double seconds) {
  SoundDriver& driver = soundDriver();
  testing::startKnownSequence();
  const TimerId timer = driver.startOutput();
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  for (auto now = start; now < end; now = std::chrono::steady_clock::now()) {
    std::uint32_t bytes = 0;
    wavePlatform().playedBytes(waveOutputState().waveHandle, bytes);
    const auto ms = std::chrono::duration_cast<std::chrono::microseconds>(now - start).count() / 1000.0;
    std::printf("position=%.3f,%u\n", ms, bytes);
    std::this_thread::sleep_for(PositionInterval);
  }
  driver.stopOutput();
  std::printf("timer=%u\n", timer);
  std::printf("blocks=%u\n", testing::knownSequenceBlocks());
  testing::endKnownSequence();
}

}  // namespace

int main(int argc, char** argv) {
  const bool playing = argc == 3 && std::strcmp(argv[1], "play") == 0;
  if (!playing && !(argc == 2 && std::strcmp(argv[1], "devices") == 0)) {
    std::printf("usage: wave_output_probe devices | play SECONDS\n");
    return 2;
  }
  SoundDriver& driver = soundDriver();
  outputConfig().mixRate = ToolMixRate;
  outputConfig().outputFlags = OutputStereo;
  outputConfig().voiceCount = testing::SequenceVoiceCount;

  printDevices();
  std::printf("detect=%d\n", driver.detectDevice());
  const int opened = driver.openDevice();
  std::printf("open=%d\n", opened);
  std::printf("deviceName=%s\n", driver.deviceName != nullptr ? driver.deviceName : "(null)");
  std::printf("outputFlags=%u\n", unsigned{outputConfig().outputFlags});
  std::fflush(stdout);
  if (opened && playing) play(std::atof(argv[2]));
  if (opened) driver.closeDevice();
  std::printf("closed=1\n");
  return 0;
}
