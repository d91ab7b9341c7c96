// The music's and the effects' volumes in the gains, the music's fade to the
// frame, and the music's pause while the effects go on.
#include <gtest/gtest.h>

#include <cstdint>

#include <tunepak/base/input_stream.h>
#include <tunepak/sound/effect_voices.h>
#include <tunepak/sound/mix_levels.h>
#include "tests/sound/sound_fixture.h"

namespace tunepak::testing {
namespace {

using MixLevelsTest = SoundTest;

// Voice `v` sounding a constant looped sample in slot 0, full left, at volume 64.
void sound(std::size_t v, std::int8_t value = 127) {
  putSample(0, constantSample(64, value));
  // The loop spans the whole sample, so the voice never ends by itself, and at MixFrameRate it
  // reads one sample a frame.
  playVoice(v, 0, 0, 64, 0, 64, FlagLooped);
  setVoiceFrequency(v, MixFrameRate);
  setVoiceVolume(v, 64);
  setVoicePanning(v, 0);
}

TEST_F(MixLevelsTest, EachGroupsVolumeScalesItsVoicesGainsAndFullVolumeLeavesThemAsTheyWere) {
  outputConfig().voiceCount = 8;
  sound(0);
  sound(5);
  // Volume 64 at panning 0 makes 63 steps of 43691: 63 x 43691 = 2752533.
  constexpr std::int32_t Full = 2752533;  // volume 64, full left
  struct Case {
    std::uint16_t music, effects;
    std::int32_t musicGain, effectsGain;
  };
  const Case cases[] = {{256, 256, Full, Full},
                        {128, 256, Full / 2, Full},
                        {256, 64, Full, Full / 4},
                        {255, 1, static_cast<std::int32_t>(std::int64_t{Full} * 255 / 256), Full / 256},
                        {0, 0, 0, 0},
                        {1000, 300, Full, Full}};  // above 256: 256
  // The voices start once. Each block makes its gains anew, so the cases do not compound and Full
  // comes back after the case of zeros.
  for (const Case& c : cases) {
    setMusicVolume(c.music);
    setEffectsVolume(c.effects);
    render();
    EXPECT_EQ(voices[0].leftGain, c.musicGain) << c.music;
    EXPECT_EQ(voices[5].leftGain, c.effectsGain) << c.effects;
    EXPECT_EQ(musicVolume(), std::min<std::uint16_t>(c.music, 256));
  }
}

TEST_F(MixLevelsTest, AFadeReachesItsTargetAtItsLastFrameAndMovesEvenlyAtEveryBlock) {
  outputConfig().voiceCount = 1;
  sound(0);
  render();
  // 110 ms: 2376 frames, ending at frame 216 of the sixth block.
  fadeMusic(110, 0);
  EXPECT_TRUE(musicFading());
  // Each block's first gain uses the level at its start: b = 0 is still full, b = 1 gives 256 - 46
  // = 210, a gain of 2257937.
  for (int b = 0; b < 5; ++b) {
    render();
    // 256 x (1 - 432 b / 2376), rounded toward 256.
    EXPECT_EQ(voices[0].leftGain, static_cast<std::int32_t>((std::int64_t{2752533} * (256 - 256 * 432 * b / 2376)) >> 8));
  }
  // This block starts at level 256 - 232 = 24, a gain of 258049; 258049 x 127 >> 23 = 3, so its
  // bytes are 131 until the level drops to 0 at frame 216.
  const Block last = render();
  EXPECT_NE(last[2 * 215], 128) << "the fade's last frame but one still sounds";
  EXPECT_EQ(last[2 * 216], 128) << "silent from the fade's end";
  EXPECT_FALSE(musicFading());
  EXPECT_EQ(musicVolume(), 0);

  fadeMusic(20, 256);  // one block, back up: 0 in it, 256 from the next
  render();
  // The gain is the one the block was mixed with, while musicVolume() already tells the level at
  // the block's end.
  EXPECT_EQ(voices[0].leftGain, 0);
  EXPECT_EQ(musicVolume(), 256);
  render();
  EXPECT_EQ(voices[0].leftGain, 2752533);
  fadeMusic(1000, 0);
  setMusicVolume(100);
  EXPECT_FALSE(musicFading()) << "a volume set ends the fade";
  // A fade of 0 ms sets its target at once, without a block rendered.
  fadeMusic(0, 7);
  EXPECT_EQ(musicVolume(), 7);
}

TEST_F(MixLevelsTest, PausedMusicStandsStillAndCallsNoHookWhileTheEffectsGoOn) {
  // Static, so that the hook's lambda needs no capture and still converts to a plain function
  // pointer.
  static int hookCalls = 0;
  hookCalls = 0;
  MixTickHook = [] { ++hookCalls; };
  outputConfig().voiceCount = 8;
  sound(0);
  MemoryInputStream data({reinterpret_cast<const std::uint8_t*>("\x10\x10\x10\x10"), 4});
  const EffectHandle e = playEffect(loadSampleData(data, 4, 0, 4, FlagSigned | FlagLooped), 8000, 64, 255, 0);
  ASSERT_TRUE(e);
  render();
  const Voice music = voices[0];
  const std::int32_t effectAt = voices[FirstEffectVoice].position;
  pauseMusic();
  // Pauses do not add up: the single resumeMusic() below undoes both.
  pauseMusic();
  const Block paused = render();
  EXPECT_EQ(voices[0], music) << "the music's voice holds";
  EXPECT_NE(voices[FirstEffectVoice].position, effectAt) << "the effect goes on";
  EXPECT_EQ(paused[0], 128) << "no music on the left";
  EXPECT_NE(paused[1], 128) << "the effect on the right";
  EXPECT_EQ(hookCalls, 1);
  resumeMusic();
  render();
  EXPECT_EQ(hookCalls, 2);
  // 432 frames are six passes of the 64-sample loop and 48 samples more, so a block that plays
  // cannot end where it began.
  EXPECT_NE(voices[0].position, music.position);
}

}  // namespace
}  // namespace tunepak::testing
