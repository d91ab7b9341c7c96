// The wave output on the system's own winmm, with a real device and the
// system's timer thread. Skipped where the system has no wave-output device
// (under wine: no sound server).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>
#include <thread>

#include <tunepak/sound/playback.h>
#include <tunepak/sound/waveout/wave_output.h>
#include "tests/sound/sound_fixture.h"

namespace tunepak::testing {
namespace {

std::atomic<int> blocksRendered{0};
void countBlock() { ++blocksRendered; }

using WinmmWaveOutputTest = SoundTest;

TEST_F(WinmmWaveOutputTest, TheTimerRefillsTheRingWhileTheDevicePlaysIt) {
  setWavePlatform(nullptr);
  SoundDriver& driver = soundDriver();
  if (driver.detectDevice() == 0) GTEST_SKIP() << "no wave-output device";

  std::vector<std::int8_t> tone(1000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int8_t>(i % 50 * 4 - 100);
  putSample(0, tone);
  outputConfig().mixRate = MixFrameRate;
  outputConfig().outputFlags = OutputStereo;
  outputConfig().voiceCount = 1;
  blocksRendered = 0;
  MixTickHook = &countBlock;

  ASSERT_EQ(driver.openDevice(), 1);
  ASSERT_NE(driver.deviceName, nullptr);
  EXPECT_GT(std::strlen(driver.deviceName), 0u);
  driver.setVoiceVolume(0, 128);
  driver.setVoiceFrequency(0, 21600);
  driver.playVoice(0, 0, 0, 1000, 0, 1000, FlagLooped);
  ASSERT_NE(driver.startOutput(), 0u);
  EXPECT_EQ(blocksRendered.load(), 10);
  const WaveHandle handle = waveOutputState().waveHandle;

  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  std::uint32_t played = 0;
  wavePlatform().playedBytes(waveOutputState().waveHandle, played);
  EXPECT_EQ(deviceFault(), WaveSuccess) << "the device plays on";
  const int rendered = blocksRendered.load();
  driver.stopOutput();
  const int afterStop = blocksRendered.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  driver.closeDevice();

  // About 43200 bytes and 50 refills a second, allowing for the device's lead
  // and a slow start.
  EXPECT_GT(played, 20000u);
  EXPECT_LT(played, 60000u);
  EXPECT_GE(rendered, 10 + 25);
  EXPECT_LE(rendered, 10 + 60);
  EXPECT_EQ(blocksRendered.load(), afterStop) << "no refill after stopOutput";
  EXPECT_EQ(waveOutputState().ringMemory, 0u);
  EXPECT_EQ(wavePlatform().deviceFault(handle), WaveInvalidHandle) << "a closed device is no open device";
}

}  // namespace
}  // namespace tunepak::testing
