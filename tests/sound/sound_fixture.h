// A fixture for the sound output's tests: every test starts and ends with
// idle voices, default settings, the do-nothing hook and an empty store.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <tunepak/base/heap.h>
#include <tunepak/samples/sample_store.h>
#include <tunepak/sound/effect_voices.h>
#include <tunepak/sound/mix_levels.h>
#include <tunepak/sound/mixer.h>
#include <tunepak/base/output_config.h>
#include <tunepak/sound/voices.h>

namespace tunepak {
inline void PrintTo(MixPath path, std::ostream* os) { *os << mixPathName(path); }
}  // namespace tunepak

namespace tunepak::testing {

// What the guard of every block made by putSample holds: the mixer never
// reads the guard, so this value never shows up in a mixed sum.
inline constexpr std::uint8_t GuardMarker = 0x55;

inline void resetSoundState() {
  releaseEffectVoices();
  setMusicVolume(FullGroupVolume);
  setEffectsVolume(FullGroupVolume);
  resumeMusic();
  keepVoiceLevels(false);
  voices = {};
  outputConfig() = OutputConfig{};
  MixTickHook = &ignoreMixTick;
  sampleStore().clear();
  failAllocationsAfter(-1);
}

// Puts a block of `data` followed by a 16-byte guard of GuardMarker into
// `slot`, replacing what was there.
inline void putSample(std::size_t slot, const std::vector<std::int8_t>& data) {
  SampleBlock block = ByteBlock::allocate(data.size() + GuardSize);
  ASSERT_TRUE(block);
  for (std::size_t i = 0; i < data.size(); ++i) block.data()[i] = static_cast<std::uint8_t>(data[i]);
  for (std::size_t i = 0; i < GuardSize; ++i) block.data()[data.size() + i] = GuardMarker;
  sampleStore().slots[slot] = std::move(block);
}

// `count` samples of value `value`.
inline std::vector<std::int8_t> constantSample(std::size_t count, std::int8_t value) {
  return std::vector<std::int8_t>(count, value);
}

// Samples 1, 2, 3, ...: sample i is i + 1, so that a mixed sum at gain 1
// names the sample that was read (0 meaning nothing was).
inline std::vector<std::int8_t> countingSample(std::size_t count) {
  std::vector<std::int8_t> data(count);
  for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<std::int8_t>(i + 1);
  return data;
}

using Block = std::array<std::uint8_t, BlockBytes>;

inline Block render() {
  Block block{};
  renderBlock(block.data(), static_cast<std::uint32_t>(block.size()));
  return block;
}

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override { resetSoundState(); }
  void TearDown() override { resetSoundState(); }
};

// A test run once on each of the mixer's paths: the plain loops, and the
// vector kernels of each instruction set where the target has them and the
// processor runs them (skipped elsewhere).
class EachMixPathTest : public SoundTest, public ::testing::WithParamInterface<MixPath> {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    if (!useMixPath(GetParam())) GTEST_SKIP() << "no " << mixPathName(GetParam()) << " on this target or processor";
  }
  void TearDown() override {
    useMixPath(pathBefore_);
    SoundTest::TearDown();
  }

 private:
  MixPath pathBefore_ = mixPath();
};

// Every path, and the instances' names: INSTANTIATE_TEST_SUITE_P(EachPath,
// SUITE, EveryMixPath, nameOfMixPath).
inline const auto EveryMixPath = ::testing::Values(MixPath::Plain, MixPath::Sse2, MixPath::Avx2, MixPath::Simd128);
inline std::string nameOfMixPath(const ::testing::TestParamInfo<MixPath>& info) {
  return info.param == MixPath::Plain ? "PlainLoops" : mixPathName(info.param);
}

}  // namespace tunepak::testing
