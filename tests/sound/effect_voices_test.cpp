// Sound effects on voices 4..7: which voice an effect takes, by priority and
// age; looped and one-shot effects; stopping; refusals; and what voiceCount
// and the voices 0..3 become.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tunepak/base/input_stream.h>
#include <tunepak/sound/effect_voices.h>
#include <tunepak/sound/waveout/sound_driver.h>
#include "tests/sound/sound_fixture.h"

namespace tunepak::testing {
namespace {

using EffectVoicesTest = SoundTest;

// Loads `data` into the store as the sample loader does, looped over
// [loopStart, loopEnd) when loopEnd is not 0.
std::uint16_t load(const std::vector<std::int8_t>& data, std::uint32_t loopStart = 0, std::uint32_t loopEnd = 0) {
  MemoryInputStream stream({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
  const std::uint16_t flags = loopEnd != 0 ? (FlagSigned | FlagLooped) : FlagSigned;
  return loadSampleData(stream, static_cast<std::uint32_t>(data.size()), loopStart, loopEnd, flags);
}

// The left byte of `frame` of a block.
std::uint8_t leftAt(const Block& block, std::size_t frame) { return block[2 * frame]; }

TEST_F(EffectVoicesTest, AOneShotEndsByItselfAndALoopedOneSoundsUntilStopped) {
  const std::uint16_t shot = load(constantSample(100, 127));
  const std::uint16_t loop = load(constantSample(64, 127), 0, 64);
  // One sample a frame, full left at volume 64: 127 x 2752533 >> 23 = 41.
  const EffectHandle a = playEffect(shot, MixFrameRate, 64, 0, 1);
  const EffectHandle b = playEffect(loop, MixFrameRate, 64, 255, 1);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(outputConfig().voiceCount, 8) << "the effects claim voices 4..7";
  EXPECT_TRUE(effectPlaying(a) && effectPlaying(b)) << "from the start, before any block";

  Block block = render();
  EXPECT_EQ(leftAt(block, 99), 128 + 41);
  EXPECT_EQ(leftAt(block, 100), 128) << "the one-shot's 100 samples are over";
  EXPECT_EQ(block[2 * 431 + 1], 128 + 41) << "the loop goes on, on the right";
  EXPECT_FALSE(effectPlaying(a));
  for (int b2 = 0; b2 < 20; ++b2) render();
  EXPECT_TRUE(effectPlaying(b));
  stopEffect(b);
  EXPECT_FALSE(effectPlaying(b));
  block = render();
  EXPECT_EQ(block, render()) << "silent from the next block";
  EXPECT_EQ(block[1], 128);
  for (std::size_t v = 0; v < FirstEffectVoice; ++v) EXPECT_EQ(voices[v], Voice{}) << "voice " << v;
}

// Four looped effects of the given priorities started in order, then one of
// `priority`: which effect voice (0..3 from voice 4) it takes, or none.
struct PriorityCase {
  std::string name;
  std::vector<std::uint8_t> sounding;  // their priorities; fewer than four leave voices free
  std::uint8_t priority;
  std::optional<std::size_t> takes;    // the effect voice taken, none: refused
};

class EffectPriorityTest : public EffectVoicesTest, public ::testing::WithParamInterface<PriorityCase> {};

TEST_P(EffectPriorityTest, ANewEffectTakesAFreeVoiceOrTheLowestPriorityNotAboveItsOwnTheOldestFirst) {
  const PriorityCase& c = GetParam();
  const std::uint16_t loop = load(constantSample(64, 10), 0, 64);
  std::vector<EffectHandle> before;
  for (std::uint8_t p : c.sounding) before.push_back(playEffect(loop, 8363, 64, 128, p));
  render();
  const EffectHandle added = playEffect(loop, 8363, 64, 128, c.priority);
  if (!c.takes) {
    EXPECT_FALSE(added);
    EXPECT_EQ(added.refusal, EffectRefusal::Busy);
    for (const EffectHandle& h : before) EXPECT_TRUE(effectPlaying(h));
    return;
  }
  ASSERT_TRUE(added);
  EXPECT_EQ(voices[FirstEffectVoice + *c.takes].trigger, 1);
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(effectPlaying(before[i]), i != *c.takes) << "effect " << i;
  }
  render();
  EXPECT_TRUE(effectPlaying(added));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EffectPriorityTest,
    ::testing::Values(PriorityCase{"AllFree", {}, 0, 0}, PriorityCase{"OneFree", {9, 9, 9}, 0, 3},
                      PriorityCase{"LowerTaken", {5, 3, 3, 7}, 4, 1},
                      PriorityCase{"EqualTakenTheOldest", {5, 3, 3, 7}, 3, 1},
                      PriorityCase{"AllHigherRefused", {5, 3, 3, 7}, 2, std::nullopt},
                      PriorityCase{"AllEqualTheOldest", {9, 9, 9, 9}, 9, 0},
                      PriorityCase{"HighestTakesTheLowest", {200, 100, 50, 255}, 255, 2}),
    [](const ::testing::TestParamInfo<PriorityCase>& info) { return info.param.name; });

TEST_F(EffectVoicesTest, AnEndedEffectsVoiceIsFreeAgain) {
  const std::uint16_t shot = load(constantSample(10, 50));
  const std::uint16_t loop = load(constantSample(64, 10), 0, 64);
  const EffectHandle ended = playEffect(shot, MixFrameRate, 64, 128, 200);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(playEffect(loop, 8363, 64, 128, 200));
  render();
  EXPECT_FALSE(effectPlaying(ended));
  const EffectHandle low = playEffect(loop, 8363, 64, 128, 0);
  ASSERT_TRUE(low) << "the ended one-shot's voice is free, whatever the priorities";
  EXPECT_EQ(voices[FirstEffectVoice].trigger, 1);
}

TEST_F(EffectVoicesTest, EffectsThatCannotPlayAreRefusedAndReadNothing) {
  const std::uint16_t shot = load(constantSample(100, 60));
  const std::uint16_t freed = load(constantSample(100, 60));
  freeSample(freed);
  struct Case {
    std::uint16_t slot;
    std::uint32_t rate;
    EffectRefusal refusal;
  };
  const Case cases[] = {{freed, 8363, EffectRefusal::NoSample},  {127, 8363, EffectRefusal::NoSample},
                        {500, 8363, EffectRefusal::NoSample},    {shot, 0, EffectRefusal::BadRate},
                        {shot, 1, EffectRefusal::BadRate},       {shot, MaxVoiceFrequency + 1, EffectRefusal::BadRate}};
  for (const Case& c : cases) {
    const EffectHandle h = playEffect(c.slot, c.rate, 64, 128, 255);
    EXPECT_FALSE(h) << "slot " << c.slot << " rate " << c.rate;
    EXPECT_EQ(h.refusal, c.refusal) << "slot " << c.slot << " rate " << c.rate;
    EXPECT_FALSE(effectPlaying(h));
  }
  EXPECT_FALSE(effectVoicesClaimed()) << "a refused effect claims nothing";

  // A sample freed under a sounding effect silences it; nothing is read.
  const EffectHandle h = playEffect(shot, 8363, 64, 128, 0);
  render();
  freeSample(shot);
  EXPECT_EQ(render()[0], 128);
  EXPECT_FALSE(effectPlaying(h));
  stopEffect(h);  // ended already: nothing happens

  // Freed through the driver and the slot loaded again before a block: the
  // effect does not play the new sample.
  const std::uint16_t loop = load(constantSample(64, 90), 0, 64);
  const EffectHandle looped = playEffect(loop, 8363, 64, 128, 0);
  render();
  soundDriver().freeSample(loop);
  ASSERT_EQ(load(constantSample(64, 90), 0, 64), loop);
  EXPECT_FALSE(effectPlaying(looped));
  EXPECT_EQ(render()[0], 128);
}

TEST_F(EffectVoicesTest, AHandleNamesItsOwnEffectOnlyAndReleasingGivesTheVoicesBack) {
  const std::uint16_t loop = load(constantSample(64, 10), 0, 64);
  const EffectHandle first = playEffect(loop, 8363, 64, 128, 0);
  stopEffect(first);
  const EffectHandle second = playEffect(loop, 8363, 64, 128, 0);
  ASSERT_TRUE(second);
  EXPECT_NE(first.id, second.id) << "the same voice, another effect";
  stopEffect(first);
  EXPECT_TRUE(effectPlaying(second)) << "an old handle stops nothing";
  EXPECT_FALSE(effectPlaying(EffectHandle{}));

  releaseEffectVoices();
  EXPECT_FALSE(effectPlaying(second));
  EXPECT_FALSE(effectVoicesClaimed());
  EXPECT_EQ(voices[FirstEffectVoice].frequency, 0u);
}

}  // namespace
}  // namespace tunepak::testing
