// When ticks are heard: tick k of a song takes effect at its own frame, its
// time from the song's start (2.5 / tempo seconds a tick, tempo changes
// carried exactly) rounded to the nearest frame, whatever the tempo and
// wherever the tick falls in a block; and over a long run the count of
// ticks is exact.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "tests/player/click_song.h"
#include "tests/player/sequencer_fixture.h"

namespace tunepak::testing {
namespace {

constexpr std::uint32_t BlocksPerSecond = 50;

// The song rendered block by block from its start, one block past its
// duration.
Bytes renderSong() {
  startSong(false);
  Bytes pcm((songDurationBlocks() + 1) * BlockBytes);
  for (std::size_t at = 0; at < pcm.size(); at += BlockBytes) renderBlock(pcm.data() + at, BlockBytes);
  return pcm;
}

std::vector<ClickTempo> tickTable() {
  std::vector<ClickTempo> table;
  for (std::uint32_t tempo = 32; tempo <= 255; ++tempo) table.push_back({tempo});
  // Changes of tempo, some to tempos whose ticks end in half frames (32, 160).
  const std::array<ClickTempo, 6> changes = {{{125, 1, 126}, {126, 17, 173}, {173, 31, 32},
                                               {255, 40, 160}, {32, 5, 255}, {97, 63, 211}}};
  table.insert(table.end(), changes.begin(), changes.end());
  return table;
}

class TickTableTest : public SequencerTest, public ::testing::WithParamInterface<ClickTempo> {};

TEST_P(TickTableTest, EveryClickIsHeardFromItsTicksFrameAndTheSongEndsAtItsNextTick) {
  const ClickTempo& t = GetParam();
  load(clickSong(t));
  const std::uint64_t end = exactTickFrame(ClickRows, t);
  EXPECT_EQ(songDurationFrames(), end);
  EXPECT_EQ(songDurationBlocks(), (end + BlockFrames - 1) / BlockFrames);

  const Bytes pcm = renderSong();
  std::vector<std::uint64_t> expected;
  for (std::uint64_t k = 0; k < ClickRows; ++k) expected.push_back(exactTickFrame(k, t));
  EXPECT_EQ(clickOnsets(pcm), expected) << "one click per tick, each from the frame of its tick";
  EXPECT_TRUE(songStatus().ended);
  EXPECT_EQ(songStatus().frames, end);
  for (std::size_t i = 2 * end; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], 128) << "silent after the end, frame " << i / 2;
}

INSTANTIATE_TEST_SUITE_P(Tempos, TickTableTest, ::testing::ValuesIn(tickTable()));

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
  const ClickTempo t{tempo};
  load(tempoModule(static_cast<std::uint8_t>(tempo)));
  startSong(true);
  const std::uint32_t blocks = 10 * 60 * BlocksPerSecond;  // ten minutes
  std::array<std::uint8_t, BlockBytes> block;
  std::uint64_t due = 0;  // ticks whose frame lies before the end of the block rendered
  std::uint64_t previous = 0;
  for (std::uint32_t b = 0; b < blocks; ++b) {
    renderBlock(block.data(), BlockBytes);
    while (exactTickFrame(due, t) < std::uint64_t{b + 1} * BlockFrames) ++due;
    const std::uint64_t ticks = songStatus().ticks;
    ASSERT_EQ(ticks, due) << "after block " << b;
    // Every block holds the whole or the next whole number of ticks of 20 ms.
    const std::uint64_t inBlock = ticks - previous;
    ASSERT_TRUE(inBlock == tempo / 125 || inBlock == (tempo + 124) / 125) << "block " << b;
    previous = ticks;
  }
  const double perSecond = static_cast<double>(previous) / (blocks / BlocksPerSecond);
  EXPECT_NEAR(perSecond, tempo * 0.4, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Tempos, TempoTest, ::testing::Values(32, 50, 100, 125, 126, 150, 200, 250, 255));

TEST_F(SequencerTest, ATempoChangeInTheSongTakesEffectFromItsTick) {
  // Called outside a render, the hook plays a block's first frame: the ticks
  // due by the start of each block.
  ModBuilder mod;
  mod.orders({0});
  mod.cell(0, 8, 0, ModCell{0, 0, 0xF, 200});  // row 8 is tick 48, at the start of block 48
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
  EXPECT_EQ(songDurationFrames(), 192u * BlockFrames);
  // At tempo 32 a tick is 78.125 ms: 384 ticks are 30 s, 1500 blocks.
  mod.cell(0, 0, 0, ModCell{0, 0, 0xF, 32});
  load(mod);
  EXPECT_EQ(songDurationBlocks(), 1500u);
  // At tempo 160 a tick is 337.5 frames: 384 ticks end at frame 129600, 300 blocks.
  mod.cell(0, 0, 0, ModCell{0, 0, 0xF, 160});
  load(mod);
  EXPECT_EQ(songDurationFrames(), 129600u);
}

}  // namespace
}  // namespace tunepak::testing
