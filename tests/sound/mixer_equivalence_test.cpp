// The mixer's block path, on each of its paths (the plain loops over runs of
// frames, and the vector kernels summing groups of frames), against the
// plain loops reached by mixing every voice one frame per call: for random
// samples, voices, steps, loops, pannings, gains and tick points, the same
// bytes, the same accumulators and the same voices afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include <tunepak/sound/mixer.h>
#include "tests/sound/sound_fixture.h"

namespace tunepak::testing {
namespace {

class MixerEquivalenceTest : public EachMixPathTest {};

constexpr std::size_t Slots = 6;  // slot 5 stays empty

std::uint32_t pick(std::mt19937& random, std::uint32_t low, std::uint32_t high) {
  return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
}

std::vector<std::uint32_t> sampleLengths;

void putRandomSamples(std::mt19937& random) {
  sampleLengths.assign(Slots, 0);
  for (std::size_t slot = 0; slot + 1 < Slots; ++slot) {
    // Mostly short, sometimes empty or one sample, once in a while long
    // enough for positions near 2^31.
    const std::uint32_t kind = pick(random, 0, 9);
    const std::uint32_t length = kind == 0 ? pick(random, 0, 2)
                                 : kind == 1 ? pick(random, 131000, 132000)
                                             : pick(random, 3, 3000);
    std::vector<std::int8_t> data(length);
    for (std::int8_t& value : data) value = static_cast<std::int8_t>(pick(random, 0, 255));
    putSample(slot, data);
    sampleLengths[slot] = length;
  }
}

// A sample offset near the slot's length: inside, at or past it.
std::uint32_t offsetIn(std::mt19937& random, std::uint16_t slot) {
  const std::uint32_t length = slot < Slots ? sampleLengths[slot] : 100;
  switch (pick(random, 0, 5)) {
    case 0: return 0;
    case 1: return length;
    case 2: return length + pick(random, 1, 50);
    default: return pick(random, 0, length);
  }
}

std::uint32_t randomFrequency(std::mt19937& random) {
  switch (pick(random, 0, 9)) {
    case 0: return pick(random, 0, 2);               // silent or a step of 0
    case 1: return pick(random, 50000, 262143);      // several samples per frame
    case 2: return 21600 * pick(random, 1, 3);       // whole samples per frame
    default: return pick(random, 2000, 48000);
  }
}

// Hard left or right as a song's channels often are, or anywhere between.
std::uint32_t randomPanning(std::mt19937& random) {
  return pick(random, 0, 1) == 0 ? 255 * pick(random, 0, 1) : pick(random, 0, 255);
}

void playRandomly(std::mt19937& random, std::uint32_t voice) {
  const std::uint16_t slot = pick(random, 0, 19) == 0 ? 0xFFFF
                                                      : static_cast<std::uint16_t>(pick(random, 0, Slots - 1));
  const std::uint32_t end = offsetIn(random, slot);
  const std::uint32_t loopStart = pick(random, 0, 3) == 0 ? offsetIn(random, slot) : pick(random, 0, end);
  // Loops of every length, down to a single sample.
  const std::uint32_t loopEnd = pick(random, 0, 2) == 0 ? loopStart + pick(random, 0, 3) : offsetIn(random, slot);
  const std::uint32_t begin = pick(random, 0, 4) == 0 ? offsetIn(random, slot) : pick(random, 0, end);
  playVoice(voice, slot, begin, end, loopStart, loopEnd, pick(random, 0, 2) != 0 ? FlagLooped : 0);
}

void changeRandomly(std::mt19937& random, std::uint32_t voice) {
  switch (pick(random, 0, 4)) {
    case 0: return playRandomly(random, voice);
    case 1: return setVoiceFrequency(voice, randomFrequency(random));
    case 2: return setVoiceVolume(voice, pick(random, 0, 255));
    case 3: return setVoicePanning(voice, randomPanning(random));
    default: return;
  }
}

// The hook of both runs: at its n-th call it changes some voices the same
// way in either run, and asks for the next of the block's tick points.
struct Script {
  std::uint32_t seed = 0;
  std::uint32_t calls = 0;
  std::vector<std::uint32_t> ticks;  // the block's tick points, rising
  std::size_t nextTick = 0;
};
Script script;

void changeVoicesAndAskForTheNextTick() {
  std::mt19937 random(script.seed * 7919u + script.calls++);
  const std::uint32_t changes = pick(random, 0, 3);
  for (std::uint32_t i = 0; i < changes; ++i) changeRandomly(random, pick(random, 0, 7));
  if (script.nextTick < script.ticks.size()) requestMixTick(script.ticks[script.nextTick++]);
}

std::vector<std::uint32_t> randomTicks(std::mt19937& random) {
  std::vector<std::uint32_t> ticks;
  std::uint32_t frame = 0;
  for (std::uint32_t n = pick(random, 0, 4); n > 0 && frame + 1 < BlockFrames; --n) {
    // Short segments too, shorter than the eight frames summed at a time.
    frame = pick(random, 0, 2) == 0 ? frame + pick(random, 1, 9) : pick(random, frame + 1, BlockFrames - 1);
    if (frame >= BlockFrames) break;
    ticks.push_back(frame);
  }
  return ticks;
}

struct Rendered {
  Block bytes{};
  MixBuffer sums{};
  std::array<Voice, VoiceTableSize> voicesAfter{};
};

// Mixes the voice over frames [from, to) one frame per call, which the
// plain loops do.
void mixFrameByFrame(MixBuffer& sums, Voice& voice, std::size_t from, std::size_t to) {
  for (std::size_t frame = from; frame < to && voice.active != 0; ++frame) mixVoice(sums, voice, 1, frame);
}

// What renderBlock gives with every voice of every segment mixed frame by
// frame.
Rendered renderFrameByFrame(const std::vector<std::uint32_t>& ticks) {
  Rendered result;
  std::uint32_t from = 0;
  for (std::size_t segment = 0; segment <= ticks.size(); ++segment) {
    const std::uint32_t to = segment < ticks.size() ? ticks[segment] : BlockFrames;
    prepareVoices();
    for (std::size_t i = 0; i < voicesInUse(); ++i) {
      if (voices[i].active != 0) mixFrameByFrame(result.sums, voices[i], from, to);
    }
    from = to;
  }
  convertBlock(result.sums, result.bytes.data());
  result.voicesAfter = voices;
  return result;
}

Rendered renderWhole() {
  Rendered result;
  renderBlock(result.bytes.data(), BlockBytes);
  result.sums = mixBuffer();
  result.voicesAfter = voices;
  return result;
}

TEST_P(MixerEquivalenceTest, RenderedBlocksAreThoseOfMixingFrameByFrame) {
  MixTickHook = &changeVoicesAndAskForTheNextTick;
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    std::mt19937 random(seed);
    sampleStore().clear();
    putRandomSamples(random);
    outputConfig().voiceCount = static_cast<std::uint8_t>(pick(random, 0, 3) == 0 ? pick(random, 0, 9) : 8);
    voices = {};
    for (std::uint32_t v = 0; v < VoiceTableSize; ++v) {
      setVoiceFrequency(v, randomFrequency(random));
      setVoiceVolume(v, pick(random, 0, 255));
      setVoicePanning(v, randomPanning(random));
      if (pick(random, 0, 5) != 0) playRandomly(random, v);
    }
    script = Script{};
    script.seed = seed;
    for (int block = 0; block < 3; ++block) {
      const std::vector<std::uint32_t> ticks = randomTicks(random);
      const std::array<Voice, VoiceTableSize> before = voices;
      const std::uint32_t callsBefore = script.calls;

      script.ticks = ticks;
      script.nextTick = 0;
      const Rendered whole = renderWhole();

      voices = before;
      script.calls = callsBefore;
      script.nextTick = ticks.size();  // the reference cuts the block itself
      const Rendered reference = renderFrameByFrame(ticks);

      ASSERT_EQ(whole.sums, reference.sums) << "seed " << seed << ", block " << block;
      ASSERT_EQ(whole.bytes, reference.bytes) << "seed " << seed << ", block " << block;
      ASSERT_EQ(whole.voicesAfter, reference.voicesAfter) << "seed " << seed << ", block " << block;
    }
  }
}

// mixBlock with gains set by hand, as the voice preparation never makes them
// (not multiples of GainFactor, negative, very large) beside ones it makes:
// the same sums as mixing frame by frame.
TEST_P(MixerEquivalenceTest, HandMadeGainsMixAsFrameByFrame) {
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 random(seed);
    sampleStore().clear();
    putRandomSamples(random);
    outputConfig().voiceCount = 8;
    voices = {};
    for (std::uint32_t v = 0; v < VoiceTableSize; ++v) {
      setVoiceFrequency(v, randomFrequency(random));
      setVoiceVolume(v, pick(random, 0, 255));
      setVoicePanning(v, randomPanning(random));
      playRandomly(random, v);
    }
    prepareVoices();
    auto randomGain = [&random]() -> std::int32_t {
      switch (pick(random, 0, 4)) {
        case 0: return GainFactor * static_cast<std::int32_t>(pick(random, 0, 254));
        case 1: return GainFactor * static_cast<std::int32_t>(pick(random, 255, 49151));
        case 2: return -GainFactor * static_cast<std::int32_t>(pick(random, 1, 254));
        case 3: return static_cast<std::int32_t>(pick(random, 0, 0xFFFFFFFF));
        default: return 0;
      }
    };
    for (Voice& v : voices) {
      if (pick(random, 0, 2) == 0) continue;  // the gains the preparation made
      v.leftGain = randomGain();
      v.rightGain = randomGain();
    }
    const std::array<Voice, VoiceTableSize> before = voices;
    Block bytes{};
    mixBlock(bytes.data());
    const std::array<Voice, VoiceTableSize> after = voices;

    voices = before;
    MixBuffer sums{};
    for (Voice& v : voices) {
      if (v.active != 0) mixFrameByFrame(sums, v, 0, BlockFrames);
    }
    Block expected{};
    convertBlock(sums, expected.data());
    ASSERT_EQ(mixBuffer(), sums) << "seed " << seed;
    ASSERT_EQ(bytes, expected) << "seed " << seed;
    ASSERT_EQ(after, voices) << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(EachPath, MixerEquivalenceTest, EveryMixPath, nameOfMixPath);

}  // namespace
}  // namespace tunepak::testing
