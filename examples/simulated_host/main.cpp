// An example host: plays a looped sample through the SoundDriver table on a
// simulated wave-output device and prints what the device played.
//
//   tunepak_simulated_host                 the timer ticked by hand, 0.5 s of sound
//   tunepak_simulated_host --timer-thread  the timer on a thread of its own, in real time
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <tunepak/sound/playback.h>
#include <tunepak/sound/waveout/simulated_wave_platform.h>
#include <tunepak/sound/waveout/wave_output.h>  // RefillPeriodMs, the timer's period

namespace {

using namespace tunepak;

constexpr int PlayMilliseconds = 500;
constexpr std::uint32_t CycleLength = 64;  // samples in one cycle of the looped wave

// One cycle of a triangle wave as signed 8-bit samples.
std::vector<std::uint8_t> triangleCycle() {
  std::vector<std::uint8_t> bytes(CycleLength);
  for (std::uint32_t i = 0; i < CycleLength; ++i) {
    const int rising = static_cast<int>(i < CycleLength / 2 ? i : CycleLength - i);  // 0..32
    bytes[i] = static_cast<std::uint8_t>(static_cast<std::int8_t>(rising * 7 - 112));
  }
  return bytes;
}

// Every block, voice 0 moves a little further from left to right.
std::uint32_t blocksSoFar = 0;
void sweepPanning() {
  soundDriver().setVoicePanning(0, (blocksSoFar * 10) % 256);
  ++blocksSoFar;
}

}  // namespace

int main(int argc, char** argv) {
  const bool timerThread = argc > 1 && std::strcmp(argv[1], "--timer-thread") == 0;

  SimulatedWavePlatform device;
  device.devices = {SimulatedWavePlatform::caps("Simulated speakers 0", 2, Formats16Bit),
                    SimulatedWavePlatform::caps("Simulated speakers 1", 2, Formats16Bit),
                    SimulatedWavePlatform::caps("Simulated speakers 2", 2, Formats16Bit)};
  if (timerThread) device.useTimerThread();
  setWavePlatform(&device);

  OutputConfig& config = outputConfig();
  config.mixRate = MixFrameRate;
  config.outputFlags = OutputStereo;
  config.voiceCount = 2;
  MixTickHook = &sweepPanning;

  SoundDriver& driver = soundDriver();
  if (driver.detectDevice() == 0 || driver.openDevice() == 0) {
    std::printf("no wave-output device\n");
    return 1;
  }
  const std::vector<std::uint8_t> cycle = triangleCycle();
  MemoryInputStream stream(cycle);
  const std::uint16_t slot =
      driver.loadSampleData(stream, CycleLength, 0, CycleLength, FlagSigned | FlagLooped);
  if ((slot & LoadFailed) == LoadFailed) {
    std::printf("the sample did not load\n");
    return 1;
  }

  // A = 440 Hz plays a 64-sample cycle 440 times a second; E above it on the right.
  // The volumes keep the sum inside the byte range: the mixer does not clip.
  driver.setVoiceFrequency(0, 440 * CycleLength);
  driver.setVoiceVolume(0, 120);
  driver.setVoiceFrequency(1, 660 * CycleLength);
  driver.setVoiceVolume(1, 64);
  driver.setVoicePanning(1, 255);
  driver.playVoice(0, slot, 0, CycleLength, 0, CycleLength, FlagLooped);
  driver.playVoice(1, slot, 0, CycleLength, 0, CycleLength, FlagLooped);

  if (driver.startOutput() == 0) {
    std::printf("no refill timer\n");
    return 1;
  }
  if (timerThread) {
    std::this_thread::sleep_for(std::chrono::milliseconds(PlayMilliseconds));
  } else {
    for (int ms = 0; ms < PlayMilliseconds; ms += static_cast<int>(RefillPeriodMs)) {
      device.playPeriodAndTick();
    }
  }
  driver.stopOutput();
  driver.closeDevice();
  driver.freeSample(slot);

  const PcmWaveFormat& format = device.opens.back().format;
  const std::vector<std::uint8_t> played = device.played();
  std::printf("device \"%s\": %u channels, %u frames/s, %u bits\n", driver.deviceName,
              unsigned{format.nChannels}, unsigned{format.nSamplesPerSec}, unsigned{format.wBitsPerSample});
  std::printf("played %zu bytes (%zu blocks of %zu), %u blocks rendered, timer %s\n", played.size(),
              played.size() / BlockBytes, BlockBytes, blocksSoFar, timerThread ? "on its own thread" : "by hand");
  std::printf("block  left min..max  right min..max  (128 is silence)\n");
  for (std::size_t b = 0; b * BlockBytes < played.size(); ++b) {
    int low[2] = {255, 255}, high[2] = {0, 0};
    for (std::size_t i = b * BlockBytes; i < std::min(played.size(), (b + 1) * BlockBytes); ++i) {
      const int channel = static_cast<int>(i % 2);
      low[channel] = std::min<int>(low[channel], played[i]);
      high[channel] = std::max<int>(high[channel], played[i]);
    }
    std::printf("%5zu  %4d..%-4d     %4d..%-4d\n", b, low[0], high[0], low[1], high[1]);
  }
  std::printf("first frames of block 5, left channel:\n");
  for (std::size_t frame = 0; frame < 40 && (5 * BlockBytes + 2 * frame) < played.size(); ++frame) {
    const int value = played[5 * BlockBytes + 2 * frame];
    std::printf("%3d |%*s*\n", value, value / 4, "");
  }
  return 0;
}
