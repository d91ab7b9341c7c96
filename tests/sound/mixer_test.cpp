// The voice mixer: steps and gains, one-shot ends, loops, the conversion to
// bytes, and voices whose fields lie outside what the host may pass.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <tunepak/sound/mixer.h>
#include "tests/sound/sound_fixture.h"

namespace tunepak::testing {
namespace {

using MixerTest = SoundTest;

// The steps that the vector kernels take over, on each path.
class MixerKernelTest : public EachMixPathTest {};

int hookCalls = 0;
void countHookCall() { ++hookCalls; }

// A sounding voice mixed straight into the left channel at gain 1, so that
// each left accumulator is the sample value that was read.
Voice voiceAtGainOne(std::uint32_t begin, std::uint32_t end, std::int32_t step,
                     std::uint16_t flags = 0, std::uint32_t loopStart = 0, std::uint32_t loopEnd = 0) {
  Voice v;
  v.active = 1;
  v.flags = flags;
  v.slot = 0;
  v.begin = begin;
  v.end = end;
  v.loopStart = loopStart;
  v.loopEnd = loopEnd;
  v.position = static_cast<std::int32_t>(begin * 16384);
  v.step = step;
  v.leftGain = 1;
  v.rightGain = 0;
  return v;
}

std::vector<std::int32_t> leftSums(const MixBuffer& buffer, std::size_t frames) {
  std::vector<std::int32_t> sums(frames);
  for (std::size_t j = 0; j < frames; ++j) sums[j] = buffer[0][j];
  return sums;
}

TEST_F(MixerTest, ABlockWithNoVoiceSoundingIsSilenceAndStillCallsTheHook) {
  hookCalls = 0;
  MixTickHook = &countHookCall;
  outputConfig().voiceCount = 8;
  resetVoices();
  mixBuffer()[0].fill(12345678);
  mixBuffer()[1].fill(-12345678);  // left over from an earlier block
  Block block = render();
  for (std::uint8_t byte : block) ASSERT_EQ(byte, 128);
  EXPECT_EQ(hookCalls, 1);
  EXPECT_EQ(renderBlock(block.data(), 0), 864u) << "the length is not looked at";
  EXPECT_EQ(hookCalls, 2);
}

TEST_F(MixerTest, StepIsTheFrequencyInSixteenthsOfASampleAt21600Frames) {
  struct Case {
    std::uint32_t frequency;
    std::int32_t step;
  };
  const Case cases[] = {{21600, 16384}, {10000, 7585}, {8363, 6343}, {2, 1},
                        {262143, 198840}, {262146, 1} /* x 16384 wraps to 32768 */};
  outputConfig().voiceCount = 1;
  for (const Case& c : cases) {
    voices[0] = Voice{};
    voices[0].active = 1;
    voices[0].frequency = c.frequency;
    prepareVoices();
    EXPECT_EQ(voices[0].step, c.step) << c.frequency << " Hz";
    EXPECT_EQ(voices[0].active, 1);
  }
}

TEST_F(MixerTest, AFrequencyWhoseStepIsZeroSilencesTheVoiceAndKeepsItsPosition) {
  outputConfig().voiceCount = 1;
  putSample(0, constantSample(100, 50));
  for (std::uint32_t frequency : {1u, 262144u, 262145u, 262144u * 7 + 1}) {
    voices[0] = Voice{};
    voices[0].volume = 255;
    voices[0].frequency = frequency;
    playVoice(0, 0, 3, 100, 0, 100, FlagLooped);
    Block block = render();
    EXPECT_EQ(voices[0].active, 0) << frequency << " Hz";
    EXPECT_EQ(voices[0].position, 3 * 16384);
    for (std::uint8_t byte : block) ASSERT_EQ(byte, 128) << frequency << " Hz";
  }
}

TEST_F(MixerTest, GainsComeFromVolumeAndPanning) {
  struct Case {
    std::uint8_t volume, panning;
    std::int32_t left, right;
  };
  const Case cases[] = {{64, 0, 2752533, 0},
                        {64, 128, 1354421, 1398112},
                        {64, 255, 0, 2752533},
                        {255, 0, 254 * 43691, 0},
                        {0, 100, 0, 0}};
  outputConfig().voiceCount = 1;
  for (const Case& c : cases) {
    voices[0] = Voice{};
    voices[0].active = 1;
    voices[0].frequency = 21600;
    voices[0].volume = c.volume;
    voices[0].panning = c.panning;
    prepareVoices();
    EXPECT_EQ(voices[0].leftGain, c.left) << "volume " << int{c.volume} << " panning " << int{c.panning};
    EXPECT_EQ(voices[0].rightGain, c.right) << "volume " << int{c.volume} << " panning " << int{c.panning};
  }
}

TEST_F(MixerTest, FullScaleSamplesAtVolume64PannedLeft) {
  struct Case {
    std::int8_t value;
    std::uint8_t left;
  };
  for (Case c : {Case{127, 169}, Case{-128, 85}}) {
    resetSoundState();
    outputConfig().voiceCount = 1;
    resetVoices();
    putSample(0, constantSample(1000, c.value));
    setVoiceVolume(0, 64);
    setVoicePanning(0, 0);
    setVoiceFrequency(0, 21600);
    playVoice(0, 0, 0, 1000, 0, 0, 0);
    Block block = render();
    for (std::size_t j = 0; j < BlockFrames; ++j) {
      ASSERT_EQ(block[2 * j], c.left) << "value " << int{c.value} << " frame " << j;
      ASSERT_EQ(block[2 * j + 1], 128) << "value " << int{c.value} << " frame " << j;
    }
  }
}

TEST_F(MixerTest, AOneShotVoicePlaysToItsEndAndIsSwitchedOffInTheSameBlock) {
  putSample(0, countingSample(120));
  Voice v = voiceAtGainOne(0, 100, 16384);
  MixBuffer buffer{};
  mixVoice(buffer, v, BlockFrames);

  std::vector<std::int32_t> expected(BlockFrames, 0);
  for (int j = 0; j < 100; ++j) expected[j] = j + 1;  // samples 0..99
  EXPECT_EQ(leftSums(buffer, BlockFrames), expected);
  EXPECT_EQ(v.active, 0);
  EXPECT_EQ(v.position, 0);
}

TEST_F(MixerTest, AOneShotVoiceEndingOnTheLastFrameIsSwitchedOffInTheNextBlock) {
  putSample(0, constantSample(BlockFrames, 1));
  Voice v = voiceAtGainOne(0, BlockFrames, 16384);
  MixBuffer buffer{};
  mixVoice(buffer, v, BlockFrames);
  EXPECT_EQ(buffer[0][BlockFrames - 1], 1);
  EXPECT_EQ(v.active, 1);
  mixVoice(buffer, v, BlockFrames);
  EXPECT_EQ(v.active, 0);
  EXPECT_EQ(v.position, 0);
}

// A voice's level in each block is the peak of the stretch it read there
// times its volume: a spike counts only in the block that passes it.
TEST_F(MixerTest, VoiceLevelsArePeaksOfTheStretchReadTimesTheVolume) {
  std::vector<std::int8_t> data = constantSample(2000, 10);
  data[700] = -100;  // read in block 2 (frames 432..863 read samples 432..863)
  data[1500] = 60;   // in block 4
  putSample(0, data);
  putSample(1, constantSample(2000, 127));
  outputConfig().voiceCount = 3;
  resetVoices();
  for (std::uint32_t v = 0; v < 3; ++v) setVoiceFrequency(v, MixFrameRate);  // a sample a frame
  setVoiceVolume(0, 40);
  playVoice(0, 0, 0, 2000, 0, 0, 0);
  setVoiceVolume(1, 0);  // sounding, but at volume 0
  playVoice(1, 1, 0, 2000, 0, 0, 0);

  EXPECT_EQ(lastBlockLevels(), VoiceLevels{}) << "nothing taken before a block";
  render();
  EXPECT_EQ(lastBlockLevels(), VoiceLevels{}) << "levels are taken only when asked for";

  keepVoiceLevels(true);
  // Blocks 2 to 6; the voice ends in block 5.
  const std::uint16_t expected[] = {100 * 40, 10 * 40, 60 * 40, 10 * 40, 0};
  for (std::uint16_t level : expected) {
    render();
    EXPECT_EQ(lastBlockLevels(), (VoiceLevels{level, 0, 0, 0, 0, 0, 0, 0}));
  }
  setVoiceVolume(2, 64);
  playVoice(2, 1, 0, 2000, 0, 0, 0);
  render();
  EXPECT_EQ(lastBlockLevels()[2], 127 * 64);
  keepVoiceLevels(false);
  EXPECT_EQ(lastBlockLevels(), VoiceLevels{}) << "the setting starts them again from zero";
}

TEST_F(MixerTest, BothChannelsReadTheSamePositions) {
  putSample(0, countingSample(120));
  Voice v = voiceAtGainOne(0, 120, 16384 + 8192);
  v.rightGain = 3;
  MixBuffer buffer{};
  mixVoice(buffer, v, 80);
  for (std::size_t j = 0; j < 80; ++j) {
    ASSERT_EQ(buffer[1][j], 3 * buffer[0][j]) << "frame " << j;
    ASSERT_EQ(buffer[0][j], static_cast<std::int32_t>(j * 3 / 2 + 1)) << "frame " << j;
  }
}

TEST_F(MixerTest, ALoopedVoiceRepeatsItsLoopOneUnitLaterEachTime) {
  putSample(0, countingSample(30));
  Voice v = voiceAtGainOne(0, 30, 16384, FlagLooped, 10, 20);
  MixBuffer buffer{};
  mixVoice(buffer, v, BlockFrames);
  std::vector<std::int32_t> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(i + 1);  // samples 0..19
  while (expected.size() < BlockFrames) {
    for (int i = 10; i < 20 && expected.size() < BlockFrames; ++i) expected.push_back(i + 1);
  }
  EXPECT_EQ(leftSums(buffer, BlockFrames), expected);
  EXPECT_EQ(v.active, 1);

  // Right after the k-th wrap the position is 163840 + k: one unit more
  // than sample 10 for each wrap so far. Mixing 20, then 10 frames at a time,
  // leaves the voice just before each next wrap.
  Voice w = voiceAtGainOne(0, 30, 16384, FlagLooped, 10, 20);
  mixVoice(buffer, w, 20);
  EXPECT_EQ(w.position, 20 * 16384);
  mixVoice(buffer, w, 1);
  EXPECT_EQ(w.position, 163841 + 16384);
  mixVoice(buffer, w, 9);
  for (int k = 2; k <= 6; ++k) {
    mixVoice(buffer, w, 10);
    EXPECT_EQ(w.position, 20 * 16384 + k) << "after wrap " << k;
  }
}

TEST_F(MixerTest, AOneSampleLoopPassedByTheStepFallsSilentKeepingItsPosition) {
  putSample(0, countingSample(20));
  Voice v = voiceAtGainOne(0, 20, 32768, FlagLooped, 10, 11);
  MixBuffer buffer{};
  mixVoice(buffer, v, BlockFrames);
  std::vector<std::int32_t> expected(BlockFrames, 0);
  const std::int32_t played[] = {0, 2, 4, 6, 8, 10};
  for (int j = 0; j < 6; ++j) expected[j] = played[j] + 1;
  EXPECT_EQ(leftSums(buffer, BlockFrames), expected);
  EXPECT_EQ(v.active, 0);
  EXPECT_EQ(v.position, 180225);  // 196608 moved back by 16383
}

TEST_F(MixerTest, FramesUntilCountsTheFramesUpToTheLimit) {
  struct Case {
    std::int32_t position, limit, step;
    std::uint32_t left, frames;
  };
  const Case cases[] = {
      {0, 16383, 16384, 432, 1},       {0, 16384, 16384, 432, 2},
      {0, 1638399, 16384, 432, 100},   {0, 1638399, 16384, 50, 50},
      {100, 99, 1, 432, 0},            {0, 0, 1, 432, 1},
      {0, INT_MAX, 198840, 432, 432},  {INT_MAX - 5, INT_MAX, 3, 432, 2},
      {5, 10, 0, 432, 0} /* a step of 0 never counts frames */};
  for (const Case& c : cases) {
    EXPECT_EQ(framesUntil(c.position, c.limit, c.step, c.left), c.frames)
        << c.position << " to " << c.limit << " by " << c.step;
  }
}

TEST_P(MixerKernelTest, ConvertBlockShiftsAndBiasesWithoutClipping) {
  struct Case {
    std::int32_t sum;
    std::uint8_t byte;
  };
  const Case cases[] = {{0, 128},           {-1, 127},         {1 << 23, 129},
                        {(1 << 30) - 1, 255}, {1 << 30, 0},      {-(1 << 30), 0},
                        {-(1 << 30) - 1, 255}, {INT_MIN, 128},  {INT_MAX, 127}};
  // Byte i is the sum of channel i % 2 of frame i / 2.
  MixBuffer buffer{};
  for (std::size_t i = 0; i < std::size(cases); ++i) buffer[i % 2][i / 2] = cases[i].sum;
  Block block{};
  convertBlock(buffer, block.data());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(block[i], cases[i].byte) << "sum " << cases[i].sum;
  }
  for (std::size_t i = std::size(cases); i < block.size(); ++i) ASSERT_EQ(block[i], 128);
}

// Values spread over every bit: accumulators, gains and samples.
std::uint32_t nextNoise(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state ^ (state >> 15);
}

TEST_P(MixerKernelTest, ConvertBlockTreatsEveryAccumulatorAlike) {
  std::uint32_t noise = 7;
  MixBuffer buffer{};
  for (ChannelSums& channel : buffer) {
    for (std::int32_t& sum : channel) sum = static_cast<std::int32_t>(nextNoise(noise));
  }
  Block block{};
  convertBlock(buffer, block.data());
  for (std::size_t i = 0; i < block.size(); ++i) {
    ASSERT_EQ(block[i], static_cast<std::uint8_t>((buffer[i % 2][i / 2] >> 23) + 128)) << "byte " << i;
  }
}

// Both channels at once, and each channel alone, over a run sum exactly what
// the plain loop sums one frame per call, for steps below, at and above the
// largest whose groups of eight (AVX2) or four frames read from 16 bytes,
// runs that are not whole groups, and the last sample read right before the
// guard.
TEST_P(MixerKernelTest, RunsOfOneOrBothChannelsSumWhatFramesMixedOneByOneSum) {
  std::uint32_t noise = 11;
  for (std::int32_t step : {1, 5000, 16384, 24576, 35108, 35109, 50000, 81920, 81921, 131072}) {
    for (std::size_t frames : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9}, std::size_t{31},
                               std::size_t{429}}) {
      const std::size_t firstFrame = BlockFrames - frames <= 3 ? 0 : 3;
      const auto start = static_cast<std::int32_t>(nextNoise(noise) % 16384);
      // The data ends at the last sample read; the guard follows.
      const std::size_t length =
          static_cast<std::size_t>((static_cast<std::uint64_t>(start) + (frames - 1) * std::uint64_t(step)) >> 14) + 1;
      std::vector<std::uint8_t> block(length + GuardSize);
      for (std::uint8_t& byte : block) byte = static_cast<std::uint8_t>(nextNoise(noise));
      const auto left = static_cast<std::int32_t>(nextNoise(noise)), right = static_cast<std::int32_t>(nextNoise(noise));
      MixBuffer alone{};
      for (ChannelSums& channel : alone) {
        for (std::int32_t& sum : channel) sum = static_cast<std::int32_t>(nextNoise(noise));
      }
      MixBuffer together = alone;
      MixBuffer oneChannel = alone;
      // One frame per call: the plain loop.
      for (std::size_t j = 0; j < frames; ++j) {
        const auto at = static_cast<std::int32_t>(static_cast<std::uint32_t>(start) + j * static_cast<std::uint32_t>(step));
        addChannel(alone, block.data(), 0, at, step, left, 1, firstFrame + j);
        addChannel(alone, block.data(), 1, at, step, right, 1, firstFrame + j);
      }
      addBothChannels(together, block.data(), start, step, left, right, frames, firstFrame);
      ASSERT_EQ(together, alone) << "step " << step << ", " << frames << " frames";
      addChannel(oneChannel, block.data(), 0, start, step, left, frames, firstFrame);
      addChannel(oneChannel, block.data(), 1, start, step, right, frames, firstFrame);
      ASSERT_EQ(oneChannel, alone) << "each channel alone, step " << step << ", " << frames << " frames";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachPath, MixerKernelTest, EveryMixPath, nameOfMixPath);

TEST_F(MixerTest, SumsOfSeveralVoicesWrapAround) {
  // Two full-scale voices on the left: 2 x 254 x 43691 x 127 overflows 2^31.
  outputConfig().voiceCount = 2;
  resetVoices();
  putSample(0, constantSample(1000, 127));
  for (std::uint32_t v : {0u, 1u}) {
    setVoiceVolume(v, 255);
    setVoicePanning(v, 0);
    setVoiceFrequency(v, 21600);
    playVoice(v, 0, 0, 1000, 0, 0, 0);
  }
  Block block = render();
  const std::uint32_t sum = 2u * 254u * 43691u * 127u;
  const auto expected = static_cast<std::uint8_t>((static_cast<std::int32_t>(sum) >> 23) + 128);
  EXPECT_EQ(expected, 208);
  EXPECT_EQ(block[0], expected);
  EXPECT_EQ(block[1], 128);
}

// Starts all eight voices on slot 0 (1000 samples, no loop), full volume,
// full left, one sample per frame.
void playEveryVoiceFullLeft() {
  for (std::uint32_t v = 0; v < VoiceTableSize; ++v) {
    setVoiceVolume(v, 255);
    setVoicePanning(v, 0);
    setVoiceFrequency(v, 21600);
    playVoice(v, 0, 0, 1000, 0, 0, 0);
  }
}

TEST_F(MixerTest, VoicesPastVoiceCountAreNeitherStartedNorMixed) {
  outputConfig().voiceCount = 2;
  putSample(0, constantSample(1000, 10));
  playEveryVoiceFullLeft();
  render();
  EXPECT_EQ(voices[1].active, 1);
  EXPECT_EQ(voices[2].trigger, 1);
  EXPECT_EQ(voices[2].active, 0);
  EXPECT_EQ(mixBuffer()[0][0], 2 * 254 * 43691 * 10);
}

TEST_F(MixerTest, AVoiceCountAboveEightMixesEightVoices) {
  outputConfig().voiceCount = 200;
  putSample(0, constantSample(1000, 1));
  playEveryVoiceFullLeft();
  render();
  EXPECT_EQ(mixBuffer()[0][0], 8 * 254 * 43691);
}

TEST_F(MixerTest, TheHookRunsBeforeTheVoicesAreLookedAtAndMayPlayThem) {
  outputConfig().voiceCount = 1;
  resetVoices();
  putSample(0, constantSample(1000, 100));
  MixTickHook = [] {
    setVoiceVolume(0, 255);
    setVoiceFrequency(0, 21600);
    playVoice(0, 0, 0, 1000, 0, 0, 0);
  };
  Block block = render();
  EXPECT_EQ(voices[0].active, 1);
  EXPECT_NE(block[1], 128) << "what the hook set sounds in the same block";
}

// Tick points: the hook asks for the frames listed, one at a time, and
// records the frames it ran at.
std::vector<std::uint32_t> pointsToAsk;
std::vector<std::uint32_t> hookFrames;
void askForPoints() {
  hookFrames.push_back(mixTickFrame());
  for (std::uint32_t point : pointsToAsk) requestMixTick(point);  // the latest valid one counts
  for (std::uint32_t point : pointsToAsk) {
    if (point > mixTickFrame() && point < BlockFrames) return requestMixTick(point);
  }
}

// Three voices that loop, end and pan differently over three blocks.
std::vector<std::uint8_t> renderThreeVoices(MixTickRoutine hook) {
  resetSoundState();
  outputConfig().voiceCount = 3;
  resetVoices();
  std::vector<std::int8_t> ramp(3000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int8_t>((i * 37) % 255 - 127);
  putSample(0, ramp);
  setVoiceFrequency(0, 31000);  // a 7-sample loop passed many times in a block
  setVoiceVolume(0, 200);
  setVoicePanning(0, 60);
  playVoice(0, 0, 0, 3000, 2990, 2997, FlagLooped);
  setVoiceFrequency(1, 12345);  // ends inside the second block
  setVoiceVolume(1, 255);
  setVoicePanning(1, 255);
  playVoice(1, 0, 2500, 2870, 0, 0, 0);
  setVoiceFrequency(2, 4000);
  setVoiceVolume(2, 90);
  setVoicePanning(2, 128);
  playVoice(2, 0, 0, 3000, 100, 3000, FlagLooped);
  MixTickHook = hook;
  std::vector<std::uint8_t> bytes;
  for (int b = 0; b < 3; ++b) {
    Block block = render();
    bytes.insert(bytes.end(), block.begin(), block.end());
  }
  return bytes;
}

TEST_F(MixerTest, TickPointsCutTheBlockWithoutChangingABitOfIt) {
  const std::vector<std::uint8_t> whole = renderThreeVoices(&ignoreMixTick);
  const std::vector<std::vector<std::uint32_t>> cuts = {
      {1}, {431}, {100}, {5, 6, 7, 200, 430}, {57, 58, 59, 60, 61, 62, 63, 64, 65, 66},
      {0, 432, 1000},  // none of these is a point inside the block
  };
  for (const std::vector<std::uint32_t>& points : cuts) {
    pointsToAsk = points;
    hookFrames.clear();
    EXPECT_EQ(renderThreeVoices(&askForPoints), whole) << "cut at " << ::testing::PrintToString(points);
    std::vector<std::uint32_t> expected = {0};
    for (std::uint32_t p : points) {
      if (p > 0 && p < BlockFrames) expected.push_back(p);
    }
    std::vector<std::uint32_t> perBlock(hookFrames.begin(), hookFrames.begin() + static_cast<long>(hookFrames.size() / 3));
    EXPECT_EQ(hookFrames.size(), 3 * expected.size());
    EXPECT_EQ(perBlock, expected) << "the hook runs at the block's start and at every point";
  }
  EXPECT_EQ(mixTickFrame(), 0u) << "outside a render";
}

std::uint32_t startFrame = 0;
void startVoiceAtItsFrame() {
  if (mixTickFrame() == 0) requestMixTick(startFrame);
  if (mixTickFrame() == startFrame) {
    setVoiceFrequency(0, 21600);
    setVoiceVolume(0, 255);
    playVoice(0, 0, 0, 1000, 0, 0, 0);
  }
}

TEST_F(MixerTest, AVoiceStartedAtATickPointSoundsFromThatFrameOn) {
  for (std::uint32_t frame : {1u, 123u, 431u}) {
    resetSoundState();
    outputConfig().voiceCount = 1;
    resetVoices();  // voice 0 pans full right
    putSample(0, constantSample(1000, 100));
    startFrame = frame;
    MixTickHook = &startVoiceAtItsFrame;
    Block block = render();
    for (std::uint32_t j = 0; j < BlockFrames; ++j) {
      ASSERT_EQ(block[2 * j + 1] != 128, j >= frame) << "frame " << j << " of a start at " << frame;
    }
  }
  requestMixTick(5);  // outside a render: asks for nothing
  EXPECT_EQ(mixTickFrame(), 0u);
}

// Voices whose fields break the limits a host must keep: the mixer never
// reads outside the block's data, and a voice that cannot play falls silent.
struct OutOfLimits {
  const char* what;
  std::size_t sampleLength;
  std::uint16_t slot;
  std::uint32_t begin, end, loopStart, loopEnd;
  std::uint16_t flags;
  std::int32_t step;
  std::size_t framesSounding;  // frames 0 .. framesSounding - 1 have sound
  std::uint8_t activeAfter;
  std::int32_t positionAfter;  // -1: not checked
};

void PrintTo(const OutOfLimits& c, std::ostream* os) { *os << c.what; }

class MixerLimitsTest : public SoundTest, public ::testing::WithParamInterface<OutOfLimits> {};

TEST_P(MixerLimitsTest, StaysInsideTheBlock) {
  const OutOfLimits& c = GetParam();
  putSample(0, constantSample(c.sampleLength, 1));
  Voice v = voiceAtGainOne(c.begin, c.end, c.step, c.flags, c.loopStart, c.loopEnd);
  v.slot = c.slot;
  MixBuffer buffer{};
  mixVoice(buffer, v, BlockFrames);
  for (std::size_t j = 0; j < BlockFrames; ++j) {
    ASSERT_EQ(buffer[0][j], j < c.framesSounding ? 1 : 0) << "frame " << j;
  }
  EXPECT_EQ(v.active, c.activeAfter);
  if (c.positionAfter >= 0) {
    EXPECT_EQ(v.position, c.positionAfter);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mixer, MixerLimitsTest,
    ::testing::Values(
        OutOfLimits{"slot 128", 100, 128, 0, 100, 0, 0, 0, 16384, 0, 0, 0},
        OutOfLimits{"slot 0x8000, negative", 100, 0x8000, 0, 100, 0, 0, 0, 16384, 0, 0, 0},
        OutOfLimits{"slot 0xFFFF, negative", 100, 0xFFFF, 0, 100, 0, 0, 0, 16384, 0, 0, 0},
        OutOfLimits{"empty slot", 100, 1, 0, 100, 0, 0, 0, 16384, 0, 0, 0},
        OutOfLimits{"end past the data", 100, 0, 0, 1000, 0, 0, 0, 16384, 100, 0, 0},
        OutOfLimits{"end far past the data", 100, 0, 0, 0xFFFFFFFF, 0, 0, 0, 16384, 100, 0, 0},
        OutOfLimits{"loop end past the data", 100, 0, 90, 1000, 95, 1000, FlagLooped, 16384, 432, 1, -1},
        OutOfLimits{"begin past the data", 100, 0, 101, 1000, 0, 1000, FlagLooped, 16384, 0, 0, 0},
        OutOfLimits{"begin x 16384 wraps negative", 140000, 0, 131072, 140000, 0, 140000,
                    FlagLooped, 16384, 0, 0, 0},
        OutOfLimits{"loop start x 16384 wraps negative", 140000, 0, 131000, 131071, 196608, 131071,
                    FlagLooped, 16384, 71, 0, 0},
        OutOfLimits{"position runs past 2^31", 131072, 0, 131000, 131072, 0, 0, 0, 198840, 6, 0, 0},
        OutOfLimits{"looped position runs past 2^31", 131072, 0, 131000, 131072, 131000, 131072,
                    FlagLooped, 198840, 6, 0, 0}),
    [](const ::testing::TestParamInfo<OutOfLimits>& info) {
      std::string name;
      for (const char* p = info.param.what; *p != 0; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      }
      return name;
    });

}  // namespace
}  // namespace tunepak::testing
