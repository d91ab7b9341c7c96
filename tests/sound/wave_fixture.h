// A fixture for the wave output's tests: a simulated platform with three
// stereo devices in use, and the wave output's state as at program start.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include <tunepak/sound/waveout/simulated_wave_platform.h>
#include <tunepak/sound/waveout/sound_driver.h>
#include <tunepak/sound/waveout/wave_output.h>
#include "tests/sound/sound_fixture.h"

namespace tunepak::testing {

inline void resetWaveOutputState() {
  WaveOutputState& state = waveOutputState();
  state.timerId = 0;
  state.ringMemory = 0;
  state.waveHandle = 0;
  state.lastFilledBlock = 0;
  state.ringData = nullptr;
  state.deviceCaps = WaveOutCaps{};
  state.ringHeader = WaveHeader{};
  state.refillBase = nullptr;
  state.refillDepth = 0;
  state.outputRunning = false;
}

// A tone that changes from frame to frame and from block to block: voice 0
// plays a long looped ramp, so that every block of output differs.
inline void startTone() {
  std::vector<std::int8_t> ramp(5000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int8_t>((i * 7) % 251 - 125);
  putSample(0, ramp);
  setVoiceVolume(0, 200);
  setVoicePanning(0, 90);
  setVoiceFrequency(0, 15000);
  playVoice(0, 0, 0, 5000, 1234, 5000, FlagLooped);
}

// `count` blocks rendered one after another.
inline std::vector<std::uint8_t> renderBlocks(std::size_t count) {
  std::vector<std::uint8_t> bytes(count * BlockBytes);
  for (std::size_t i = 0; i < count; ++i) renderBlock(bytes.data() + i * BlockBytes, BlockBytes);
  return bytes;
}

class WaveOutputTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    resetWaveOutputState();
    device.devices = {SimulatedWavePlatform::caps("Device zero", 2, 0xFFF),
                      SimulatedWavePlatform::caps("Device one", 2, 0xFFF),
                      SimulatedWavePlatform::caps("Device two", 2, 0xFFF)};
    setWavePlatform(&device);
    outputConfig().mixRate = 21600;
    outputConfig().outputFlags = OutputStereo;
    outputConfig().voiceCount = 1;
  }
  void TearDown() override {
    device.closeStillPlayingAnswers = 0;
    if (waveOutputState().ringMemory != 0) closeDevice();
    setWavePlatform(nullptr);
    resetWaveOutputState();
    SoundTest::TearDown();
  }

  SimulatedWavePlatform device;
};

}  // namespace tunepak::testing
