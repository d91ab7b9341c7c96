// Ticks against blocks: a tick every 2.5 / tempo seconds, blocks of 20 ms,
// the fraction carried so that over a long run the count of ticks is exact.
// Tick k falls in the first block that begins at or after its time, so after
// block b (counted from 0) the ticks played are floor(b x tempo / 125) + 1
// when the tempo is set at the first tick.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/player/sequencer_fixture.h"

namespace tunepak::testing {
namespace {

constexpr std::uint32_t BlocksPerSecond = 50;

// One pattern that sets `tempo` (and speed 31) at its first row and is played
// looping, so that it never ends.
ModBuilder tempoModule(std::uint8_t tempo) {
  ModBuilder mod;
  mod.orders({0});
  mod.cell(0, 0, 0, ModCell{0, 0, 0xF, tempo});
  mod.cell(0, 0, 1, ModCell{0, 0, 0xF, 31});
  return mod;
}

class TempoTest : public SequencerTest, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(TempoTest, TicksPerSecondAreTwoFifthsOfTheTempoOverALongRun) {
  const std::uint32_t tempo = GetParam();
  load(tempoModule(static_cast<std::uint8_t>(tempo)));
  startSong(true);
  const std::uint32_t blocks = 10 * 60 * BlocksPerSecond;  // ten minutes
  std::uint64_t previous = 0;
  for (std::uint32_t b = 0; b < blocks; ++b) {
    playSongBlock();
    const std::uint64_t ticks = songStatus().ticks;
    ASSERT_EQ(ticks, std::uint64_t{b} * tempo / 125 + 1) << "after block " << b;
    if (b > 0) {
      // Every block holds the whole or the next whole number of ticks of 20 ms.
      const std::uint64_t inBlock = ticks - previous;
      ASSERT_TRUE(inBlock == tempo / 125 || inBlock == (tempo + 124) / 125) << "block " << b;
    }
    previous = ticks;
  }
  const double perSecond = static_cast<double>(previous) / (blocks / BlocksPerSecond);
  EXPECT_NEAR(perSecond, tempo * 0.4, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Tempos, TempoTest, ::testing::Values(32, 50, 100, 125, 126, 150, 200, 250, 255));

TEST_F(SequencerTest, ATempoChangeInTheSongTakesEffectFromItsTick) {
  ModBuilder mod;
  mod.orders({0});
  mod.cell(0, 8, 0, ModCell{0, 0, 0xF, 200});  // row 8 is tick 48, played in block 48
  load(mod);
  startSong(false);
  for (std::uint32_t b = 0; b < 200; ++b) {
    playSongBlock();
    const std::uint64_t expected = b <= 48 ? b + 1 : 49 + std::uint64_t{b - 48} * 200 / 125;
    ASSERT_EQ(songStatus().ticks, expected) << "after block " << b;
  }
}

TEST_F(SequencerTest, TheDurationOfASongAtAFastTempoEndsAtTheBlockOfItsLastTickTime) {
  // 64 rows of 6 ticks at tempo 250: 384 ticks of 10 ms, 3.84 s, 192 blocks.
  ModBuilder mod;
  mod.orders({0});
  mod.cell(0, 0, 0, ModCell{0, 0, 0xF, 250});
  load(mod);
  EXPECT_EQ(songDurationBlocks(), 192u);
  // At tempo 32 a tick is 78.125 ms: 384 ticks are 30 s, 1500 blocks.
  mod.cell(0, 0, 0, ModCell{0, 0, 0xF, 32});
  load(mod);
  EXPECT_EQ(songDurationBlocks(), 1500u);
}

}  // namespace
}  // namespace tunepak::testing
