// The SoundDriver table as a host uses it, through playback.h only.
#include <tunepak/sound/playback.h>

#include <gtest/gtest.h>

#include <vector>

#include "tests/sound/wave_fixture.h"

namespace tunepak::testing {
namespace {

using SoundDriverTest = WaveOutputTest;

// Runs the whole life of a device through the table, with the fixture's device standing in for the
// hardware and collecting what is played.
TEST_F(SoundDriverTest, AHostPlaysALoopedSampleThroughTheTable) {
  SoundDriver& driver = soundDriver();
  const std::vector<std::uint8_t> square = [] {
    std::vector<std::uint8_t> bytes(100);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = i < 50 ? 0x60 : 0xA0;  // +96, -96
    return bytes;
  }();
  MemoryInputStream stream(square);

  ASSERT_NE(driver.detectDevice(), 0);
  const std::uint16_t slot = driver.loadSampleData(stream, 100, 0, 100, FlagSigned | FlagLooped);
  ASSERT_EQ(slot, 0);
  ASSERT_EQ(driver.openDevice(), 1);
  EXPECT_STREQ(driver.deviceName, "Device two");
  // The voice is set before startOutput, so the output begins with the sample's first byte and the
  // check below can count from frame 0.
  driver.setVoiceVolume(0, 255);
  driver.setVoicePanning(0, 0);
  // At this frequency the voice moves on one sample byte per output frame, so the 100-byte loop
  // repeats every 100 frames.
  driver.setVoiceFrequency(0, 21600);
  driver.playVoice(0, slot, 0, 100, 0, 100, FlagLooped);
  ASSERT_NE(driver.startOutput(), 0u);
  // Each turn yields 432 bytes, or 216 stereo frames; 40 turns give 8640 frames, so the loop wraps
  // 86 times.
  for (int i = 0; i < 40; ++i) device.playPeriodAndTick();
  driver.stopOutput();
  driver.closeDevice();
  // The looping voice is never stopped itself, so output ends before its sample is freed.
  driver.freeSample(slot);
  driver.update();

  // 50 frames at +96, 50 at -96, over and over, on the left only.
  const std::vector<std::uint8_t> played = device.played();
  ASSERT_EQ(played.size(), 40 * 432u);
  // 254 * 43691 * 96 is 1065361344, which shifts down to 127 and gives 255.
  const std::uint8_t high = static_cast<std::uint8_t>(((254 * 43691 * 96) >> 23) + 128);
  // The negative product shifts down to -128, not -127, because the shift rounds towards minus
  // infinity; low is therefore 0.
  const std::uint8_t low = static_cast<std::uint8_t>(((254 * 43691 * -96) >> 23) + 128);
  for (std::size_t frame = 0; frame < played.size() / 2; ++frame) {
    ASSERT_EQ(played[2 * frame], frame % 100 < 50 ? high : low) << "frame " << frame;
    // The right channel stays at 128, the silent level of unsigned 8-bit sound.
    ASSERT_EQ(played[2 * frame + 1], 128) << "frame " << frame;
  }
  EXPECT_EQ(sampleStore().block(slot), nullptr);
  EXPECT_EQ(device.liveMemoryBlocks(), 0u);
}

TEST_F(SoundDriverTest, SamplesLoadAndFreeWithoutAnOpenDevice) {
  const std::vector<std::uint8_t> bytes(10, 1);
  MemoryInputStream stream(bytes);
  const std::uint16_t slot = soundDriver().loadSampleData(stream, 10, 0, 0, FlagSigned);
  ASSERT_EQ(slot, 0);
  ASSERT_NE(sampleStore().block(0), nullptr);
  // The block is 16 bytes longer than the 10 bytes loaded.
  EXPECT_EQ(sampleStore().block(0)->size(), 26u);
  soundDriver().freeSample(slot);
  EXPECT_EQ(sampleStore().block(0), nullptr);
  EXPECT_TRUE(device.opens.empty());
}

TEST_F(SoundDriverTest, VoiceSlotsReachTheVoices) {
  SoundDriver& driver = soundDriver();
  driver.setVoiceVolume(5, 300);
  driver.setVoicePanning(5, 0x180);
  driver.setVoiceFrequency(5, 8363);
  driver.playVoice(5, 7, 1, 900, 100, 1000, FlagLooped);
  // Volume and panning keep only their low byte instead of saturating: 300 - 256 is 44, and 0x180
  // becomes 0x80.
  EXPECT_EQ(voices[5].volume, 44);
  EXPECT_EQ(voices[5].panning, 0x80);
  EXPECT_EQ(voices[5].frequency, 8363u);
  EXPECT_EQ(voices[5].slot, 7);
  // The loop end is the 900 passed fourth, not the larger 1000 passed before the flags.
  EXPECT_EQ(voices[5].loopEnd, 900u);
  EXPECT_EQ(voices[5].trigger, 1);
}

}  // namespace
}  // namespace tunepak::testing
