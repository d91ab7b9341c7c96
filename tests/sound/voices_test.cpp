// The voice operations and the life of a voice: idle, pending, sounding.
#include <gtest/gtest.h>

#include <tunepak/sound/voices.h>
#include "tests/sound/sound_fixture.h"

namespace tunepak::testing {
namespace {

using VoicesTest = SoundTest;

// A voice whose every field holds a value that none of the operations writes.
Voice markedVoice(std::uint8_t seed) {
  Voice v;
  // Neither trigger nor active is written as 7 by anything under test, only as 0 or 1, so any
  // store to them shows. The seed makes the positions, gains and bounds differ from voice to
  // voice, so that a write to the wrong index shows too.
  v.trigger = 7;
  v.active = 7;
  v.flags = 0x1234;
  v.slot = 99;
  v.begin = 1000u + seed;
  v.end = 2000u + seed;
  v.loopStart = 3000u + seed;
  v.loopEnd = 4000u + seed;
  v.frequency = 5000u + seed;
  v.volume = 6;
  v.panning = 77;
  v.position = 8000 + seed;
  v.step = 9000 + seed;
  v.leftGain = 10000 + seed;
  v.rightGain = 11000 + seed;
  return v;
}

TEST_F(VoicesTest, ResetTouchesOnlyTheVoicesInUseAndOnlyItsFields) {
  for (std::size_t i = 0; i < VoiceTableSize; ++i) voices[i] = markedVoice(static_cast<std::uint8_t>(i));
  outputConfig().voiceCount = 4;

  EXPECT_EQ(resetVoices(), 1);

  // The reset pans even voices to 255 and odd ones to 0. The expected voice starts from the marked
  // one, so begin, end, the loop bounds, step and both gains must come through unchanged.
  const std::uint8_t pannings[] = {255, 0, 255, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    Voice expected = markedVoice(static_cast<std::uint8_t>(i));
    expected.trigger = 0;
    expected.active = 0;
    expected.flags = 0;
    expected.slot = 0;
    expected.position = 0;
    expected.frequency = 10000;
    expected.volume = 0;
    expected.panning = pannings[i];
    EXPECT_EQ(voices[i], expected);
  }
  // With a voice count of 4, the other voices must keep all their marks.
  for (std::size_t i = 4; i < VoiceTableSize; ++i) {
    EXPECT_EQ(voices[i], markedVoice(static_cast<std::uint8_t>(i))) << "voice " << i;
  }
}

TEST_F(VoicesTest, ResetTakesAVoiceCountAboveEightAsEight) {
  for (std::uint8_t count : {8, 9, 255}) {
    // Clearing the table keeps the values of one round from passing for those of the next.
    voices = {};
    outputConfig().voiceCount = count;
    resetVoices();
    for (std::size_t i = 0; i < VoiceTableSize; ++i) {
      EXPECT_EQ(voices[i].frequency, 10000u) << "count " << int{count} << " voice " << i;
      EXPECT_EQ(voices[i].panning, i % 2 == 0 ? 255 : 0);
    }
  }
}

TEST_F(VoicesTest, PlayVoiceLowersLoopEndToEndOnlyWhenLooped) {
  struct Case {
    std::uint16_t flags;
    std::uint32_t end, loopEnd, storedLoopEnd;
  };
  // A looped voice gets the smaller of end and loopEnd: 1000 and 1200 give 1000, while 1000 and
  // 900 stay at 900. Without the flag, 1200 is stored as it came.
  const Case cases[] = {
      {FlagLooped, 1000, 1200, 1000},
      {0, 1000, 1200, 1200},
      {FlagLooped, 1000, 900, 900},
      {FlagLooped | FlagSigned, 1000, 0xFFFFFFFF, 1000},  // unsigned comparison
  };
  for (const Case& c : cases) {
    // No case expects 0, so a call that stores nothing fails the check.
    voices[2].loopEnd = 0;
    playVoice(2, 5, 0, c.end, 10, c.loopEnd, c.flags);
    EXPECT_EQ(voices[2].loopEnd, c.storedLoopEnd) << "flags " << c.flags << " loopEnd " << c.loopEnd;
  }
}

TEST_F(VoicesTest, PlayVoiceStoresTheStartAndLeavesTheSoundingStateAlone) {
  voices[3] = markedVoice(3);
  // Copied before the call, so active, position, step, gains, frequency, volume and panning are
  // expected to keep their marks; only a later block may change how the voice sounds.
  Voice expected = voices[3];

  playVoice(3, 17, 11, 500, 22, 400, FlagLooped | FlagSigned);

  expected.trigger = 1;
  expected.flags = FlagLooped | FlagSigned;
  expected.slot = 17;
  expected.begin = 11;
  expected.end = 500;
  expected.loopStart = 22;
  expected.loopEnd = 400;
  EXPECT_EQ(voices[3], expected);
}

TEST_F(VoicesTest, SettersStoreTheLowBitsOfWideArguments) {
  // Volume and panning keep 8 bits: 300 - 256 = 44 and 0x1FF becomes 255. Frequency keeps all 32.
  setVoiceVolume(1, 300);
  setVoicePanning(1, 0x1FF);
  setVoiceFrequency(1, 0xFFFFFFFF);
  EXPECT_EQ(voices[1].volume, 44);
  EXPECT_EQ(voices[1].panning, 255);
  EXPECT_EQ(voices[1].frequency, 0xFFFFFFFFu);
  EXPECT_EQ(voices[1].active, 0) << "a setter never starts a voice";
  EXPECT_EQ(voices[1].trigger, 0);
}

TEST_F(VoicesTest, VoiceNumbersUseTheLowEightBitsAndIgnoreThosePastTheTable) {
  // 0x103 is voice 3 by its low 8 bits.
  setVoiceVolume(0x103, 9);
  EXPECT_EQ(voices[3].volume, 9);

  for (std::uint32_t number : {8u, 9u, 255u, 0x1FFu, 0xFFFFFFFFu}) {
    // The whole table is compared, since a number that is wrapped wrongly could land on any voice.
    // 0x1FF and 0xFFFFFFFF both come down to 255, which is past the end.
    const auto before = voices;
    setVoiceVolume(number, 1);
    setVoiceFrequency(number, 1);
    setVoicePanning(number, 1);
    playVoice(number, 1, 1, 1, 1, 1, FlagLooped);
    EXPECT_EQ(voices, before) << "voice number " << number;
  }
}

// A voice in use, sounding a long looped sample at full volume.
class VoiceLifecycleTest : public SoundTest {
 protected:
  // The order matters: the base set-up empties the store and restores the settings, and
  // resetVoices sets the volume to 0, so the sample and the volume must come after them.
  void SetUp() override {
    SoundTest::SetUp();
    outputConfig().voiceCount = 1;
    resetVoices();
    putSample(0, constantSample(1000, 100));
    setVoiceVolume(0, 255);
  }
  // The loop covers the whole sample, so the voice never runs out by itself and silence must have
  // another cause.
  static void play() { playVoice(0, 0, 0, 1000, 0, 1000, FlagLooped); }
  static bool blockIsSilent(const Block& block) {
    for (std::uint8_t byte : block) {
      // 128 is the zero level of unsigned 8-bit output.
      if (byte != 128) return false;
    }
    return true;
  }
};

TEST_F(VoiceLifecycleTest, APlayedVoiceStartsAtTheNextBlock) {
  play();
  // playVoice only sets the trigger; the next render turns it into active and clears it.
  EXPECT_EQ(voices[0].active, 0);
  EXPECT_FALSE(blockIsSilent(render()));
  EXPECT_EQ(voices[0].active, 1);
  EXPECT_EQ(voices[0].trigger, 0);
}

TEST_F(VoiceLifecycleTest, FrequencyZeroSilencesUntilTheNextPlay) {
  play();
  render();
  setVoiceFrequency(0, 0);
  EXPECT_TRUE(blockIsSilent(render()));
  EXPECT_EQ(voices[0].active, 0);

  // The silent block cleared active and no trigger is waiting, so a usable frequency alone brings
  // nothing back.
  setVoiceFrequency(0, 21600);
  setVoiceVolume(0, 200);
  setVoicePanning(0, 10);
  EXPECT_TRUE(blockIsSilent(render())) << "setters do not restart a silent voice";

  play();
  EXPECT_FALSE(blockIsSilent(render()));
}

TEST_F(VoiceLifecycleTest, FrequencyZeroBeforeTheBlockConsumesTheTrigger) {
  play();
  setVoiceFrequency(0, 0);
  // The block takes the trigger even though frequency 0 keeps the voice from starting.
  EXPECT_TRUE(blockIsSilent(render()));
  EXPECT_EQ(voices[0].trigger, 0);
  EXPECT_EQ(voices[0].active, 0);

  setVoiceFrequency(0, 21600);
  EXPECT_TRUE(blockIsSilent(render())) << "the start was used up";
}

TEST_F(VoiceLifecycleTest, TwoPlaysBeforeABlockLeaveOnlyTheSecond) {
  putSample(1, constantSample(1000, -100));
  play();
  playVoice(0, 1, 0, 1000, 0, 1000, FlagLooped);
  render();
  EXPECT_EQ(voices[0].slot, 1);
  // The first sample is 100 throughout and the second -100, so the sign of the sum tells which one
  // was read.
  EXPECT_LT(mixBuffer()[1][0], 0) << "the second sample plays (voice 0 is panned right)";
}

TEST_F(VoiceLifecycleTest, PlayingASoundingVoiceRestartsItFromBegin) {
  play();
  render();
  render();
  ASSERT_GT(voices[0].position, 0);
  playVoice(0, 0, 5, 1000, 0, 1000, FlagLooped);
  // Preparing without mixing shows the start position before any sample advances it. Positions
  // have 14 fraction bits, so sample 5 is 5 * 16384 = 81920.
  prepareVoices();
  EXPECT_EQ(voices[0].position, 5 * 16384);
}

}  // namespace
}  // namespace tunepak::testing
