// Where a song goes and where it ends: the order list, jumps, breaks, pattern
// loops and stops; the duration found without sound; the silence after the
// end; and looping.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <tunepak/player/play_state.h>
#include "tests/player/sequencer_fixture.h"

namespace tunepak::testing {
namespace {

// Checks which rows a song plays and where it ends, using small modules whose effects steer the
// path. A FlowCase becomes a module in flowModule, the fixture converts and loads it, and two
// parameterised tests compare the rows played, the duration and the silence after the end. The
// tests after them build their own songs for looping, stopping, unloading, refused files and the
// length limit. Most of them drive the sequencer with playBlocks, one tick a block and no mixing,
// so at speed 6 a row takes 6 blocks.
struct Placed {
  int pattern;
  int row;
  int channel;
  ModCell cell;
};

// Only the prefix in firstRows is compared row by row; what follows it is checked through the
// total in rows alone. Both rely on speed 6, so a case that changes speed needs other arithmetic
// in the tests.
struct FlowCase {
  std::string name;
  std::vector<std::uint8_t> orders;
  std::vector<Placed> cells;
  std::vector<std::pair<int, int>> firstRows;  // (order, row) of the first rows played
  std::uint32_t rows;                          // rows the song plays to its end, at 6 ticks each
};

// GoogleTest finds this when it prints a parameter, so a failure shows the case's name.
std::ostream& operator<<(std::ostream& out, const FlowCase& c) { return out << c.name; }

ModBuilder flowModule(const FlowCase& c) {
  ModBuilder mod;
  mod.orders(c.orders);
  mod.sample(0, ModSample{std::vector<std::int8_t>(200, 30), 0, 64, 0, 1, {}});
  for (const Placed& p : c.cells) mod.cell(p.pattern, p.row, p.channel, p.cell);
  return mod;
}

// Sample 0 and period 0 mean no note, so the cell steers the song without starting a voice.
ModCell effect(std::uint8_t number, std::uint8_t param) { return ModCell{0, 0, number, param}; }

const std::vector<FlowCase>& flowCases() {
  // The totals are written as sums that follow the path. A break to 0x12 reads as decimal 12: one
  // row, then 64 - 12 = 52. A loop of 2 over rows 1 to 3 adds 2 * 3 = 6 rows. In the endless case
  // rows 0 to 4 play twice and rows 5 to 8 once; row 8 then sends the song back to row 0 as row 4
  // did before, so it ends after 14 rows.
  static const std::vector<FlowCase> cases = {
      {"OnePatternPlaysItsSixtyFourRows", {0}, {}, {{0, 0}, {0, 1}, {0, 2}}, 64},
      {"TheOrderListIsPlayedToItsEnd", {0, 1, 0}, {}, {{0, 0}}, 192},
      {"PatternBreakGoesToTheDecimalRowOfTheNextOrder", {0, 1},
       {{0, 0, 0, effect(0xD, 0x12)}}, {{0, 0}, {1, 12}, {1, 13}}, 1 + 52},
      {"PatternBreakPastTheLastRowGoesToRowZero", {0, 1},
       {{0, 0, 0, effect(0xD, 0x64)}}, {{0, 0}, {1, 0}}, 1 + 64},
      {"PositionJumpForward", {0, 1, 2},
       {{0, 0, 0, effect(0xB, 2)}}, {{0, 0}, {2, 0}, {2, 1}}, 1 + 64},
      {"PositionJumpWithABreakOnALaterChannelTakesTheBreakRow", {0, 1, 2},
       {{0, 0, 0, effect(0xB, 2)}, {0, 0, 1, effect(0xD, 0x05)}}, {{0, 0}, {2, 5}}, 1 + 59},
      {"PositionJumpPastTheOrderListEndsTheSong", {0, 1},
       {{0, 3, 0, effect(0xB, 9)}}, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}, 4},
      {"PositionJumpBackEndsTheSongWhereItWouldRepeat", {0, 1},
       {{1, 10, 2, effect(0xB, 0)}}, {{0, 0}}, 64 + 11},
      {"PositionJumpToItsOwnRowPlaysItOnce", {0, 1},
       {{1, 0, 0, effect(0xB, 1)}}, {{0, 0}}, 64 + 1},
      {"PatternLoopRepeatsItsRows", {0},
       {{0, 1, 0, effect(0xE, 0x60)}, {0, 3, 0, effect(0xE, 0x62)}},
       {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 1}, {0, 2}, {0, 3}, {0, 1}, {0, 2}, {0, 3}, {0, 4}}, 64 + 6},
      {"PatternLoopWithoutAStartLoopsFromTheFirstRow", {0, 0},
       {{0, 2, 3, effect(0xE, 0x61)}}, {{0, 0}, {0, 1}, {0, 2}, {0, 0}, {0, 1}, {0, 2}, {0, 3}}, 2 * (64 + 3)},
      {"PatternLoopsThatWouldRunForEverEndWhereTheyRepeat", {0},
       {{0, 0, 0, effect(0xE, 0x60)}, {0, 4, 0, effect(0xE, 0x61)}, {0, 8, 0, effect(0xE, 0x61)}},
       {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 0}}, 5 + 5 + 4},
      {"SpeedZeroStopsTheSongAfterItsRow", {0, 1},
       {{0, 5, 1, effect(0xF, 0)}}, {{0, 0}}, 6},
  };
  return cases;
}

class SongFlowTest : public SequencerTest, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(SongFlowTest, RowsFollowTheOrderListAndTheFlowEffects) {
  const FlowCase& c = GetParam();
  load(flowModule(c));
  EXPECT_EQ(songDurationBlocks(), c.rows * 6);
  startSong(false);
  std::vector<std::pair<int, int>> played;
  for (std::size_t r = 0; r < c.firstRows.size(); ++r) {
    // The first tick enters the row, so the status is read right after it; the other five ticks
    // finish the row and leave the next pass at a row's start.
    playBlocks(1);
    SongStatus s = songStatus();
    played.emplace_back(s.order, s.row);
    EXPECT_EQ(s.pattern, c.orders[s.order]);
    playBlocks(5);
  }
  EXPECT_EQ(played, c.firstRows);
}

TEST_P(SongFlowTest, PlayingEndsAfterTheDurationAndSilencesTheVoices) {
  const FlowCase& c = GetParam();
  load(flowModule(c));
  const std::uint32_t duration = songDurationBlocks();
  startSong(false);
  playBlocks(static_cast<int>(duration));
  // The last tick of the duration still belongs to the song. The end shows only once a further
  // block is asked for, and that block is not counted in the status.
  EXPECT_FALSE(songStatus().ended);
  EXPECT_EQ(songStatus().blocks, duration);
  std::vector<TickVoices> after = playBlocks(3);
  EXPECT_TRUE(songStatus().ended);
  EXPECT_EQ(songStatus().blocks, duration);
  for (const TickVoices& tick : after) {
    for (const VoiceTick& v : tick) {
      EXPECT_EQ(v.frequency, 0u);
      EXPECT_EQ(v.volume, 0);
      EXPECT_FALSE(v.trigger);
    }
  }
}

// The case names become part of the test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Flow, SongFlowTest, ::testing::ValuesIn(flowCases()),
                         [](const ::testing::TestParamInfo<FlowCase>& info) { return info.param.name; });

// A song whose every row starts a note on channel 0.
ModBuilder notesOnEveryRow(const std::vector<std::uint8_t>& orders) {
  ModBuilder mod;
  mod.orders(orders);
  mod.sample(0, ModSample{std::vector<std::int8_t>(200, 30), 0, 64, 0, 1, {}});
  for (int p = 0; p < mod.patternCount(); ++p) {
    // A note on every row makes the trigger of voice 0 mark each row's first tick. Callers put
    // their flow effects on channel 1 so that these notes stay in place.
    for (int row = 0; row < 64; ++row) mod.cell(p, row, 0, ModCell{1, 428});
  }
  return mod;
}

TEST_F(SequencerTest, ALoopingSongStartsAgainAfterItsLastOrderWithItsInitialSpeed) {
  ModBuilder mod = notesOnEveryRow({0, 1});
  mod.cell(1, 0, 1, effect(0xF, 3));  // the second pattern plays at speed 3
  load(mod);
  const std::uint32_t duration = songDurationBlocks();
  ASSERT_EQ(duration, 64u * 6 + 64u * 3);
  startSong(true);
  playBlocks(static_cast<int>(duration));
  // Twelve ticks are two rows at speed 6, with starts at ticks 0 and 6. Had speed 3 been carried
  // over, starts would come every 3 ticks and the row would be 3.
  std::vector<TickVoices> again = playBlocks(12);
  SongStatus s = songStatus();
  EXPECT_FALSE(s.ended);
  EXPECT_EQ(s.order, 0);
  EXPECT_EQ(s.row, 1);
  EXPECT_EQ(s.speed, 6);
  EXPECT_EQ(s.blocks, duration + 12);
  for (int t = 0; t < 12; ++t) EXPECT_EQ(again[t][0].trigger, t % 6 == 0) << "tick " << t;
}

TEST_F(SequencerTest, ALoopingSongFollowsItsJumpBack) {
  ModBuilder mod = notesOnEveryRow({0, 1});
  mod.cell(1, 3, 1, effect(0xB, 1));  // order 1 plays its rows 0 to 3 for ever
  load(mod);
  // The duration counts up to the jump that would repeat, 64 rows and then 4, although the looping
  // song goes on.
  ASSERT_EQ(songDurationBlocks(), (64u + 4) * 6);
  startSong(true);
  // Ten passes over the four rows, then one tick more, which enters row 0 of the eleventh.
  playBlocks((64 + 4 * 10) * 6 + 1);
  SongStatus s = songStatus();
  EXPECT_FALSE(s.ended);
  EXPECT_EQ(s.order, 1);
  EXPECT_EQ(s.row, 0);
}

TEST_F(SequencerTest, ALoopingSongStartsAgainAfterAStop) {
  ModBuilder mod = notesOnEveryRow({0, 1});
  mod.cell(0, 2, 1, effect(0xF, 0));  // stops after row 2
  load(mod);
  ASSERT_EQ(songDurationBlocks(), 3u * 6);
  startSong(true);
  // Rows 0 to 2 take ticks 0 to 17, as the stop lets its own row finish. Tick 18 starts row 0
  // again and tick 24 enters row 1.
  std::vector<TickVoices> ticks = playBlocks(4 * 6 + 1);
  SongStatus s = songStatus();
  EXPECT_FALSE(s.ended);
  EXPECT_EQ(s.order, 0);
  EXPECT_EQ(s.row, 1) << "rows 0, 1, 2, then 0 and 1 again";
  EXPECT_TRUE(ticks[18][0].trigger);
}

TEST_F(SequencerTest, ALoopingSongOfLengthZeroPlaysSilenceForEver) {
  ModBuilder mod = notesOnEveryRow({0});
  mod.songLength(0);  // its pattern is in the file, but no song position plays it
  load(mod);
  ASSERT_EQ(songDurationFrames(), 0u);
  startSong(true);
  // A restart finds no row to play here, so each block must still return, without starting a
  // voice.
  for (const TickVoices& tick : playBlocks(2000)) {
    for (const auto& voice : tick) EXPECT_FALSE(voice.trigger);
  }
  EXPECT_FALSE(songStatus().ended);
  EXPECT_EQ(songStatus().blocks, 2000u);
  // A pass is 0 frames long, so no number of passes reaches this frame, yet the seek must return
  // and leave the song playing.
  EXPECT_EQ(seekSong(5'000'000), SeekResult::Playing);
  EXPECT_FALSE(songStatus().ended);
}

TEST_F(SequencerTest, StartingAgainPlaysFromTheFirstRowAndStoppingUninstallsTheHook) {
  load(notesOnEveryRow({0}));
  startSong(false);
  EXPECT_EQ(MixTickHook.load(), &playSongBlock);
  // 100 ticks stop inside row 16, so the restart has a row under way to discard.
  playBlocks(100);
  startSong(false);
  std::vector<TickVoices> first = playBlocks(1);
  EXPECT_TRUE(first[0][0].trigger);
  EXPECT_EQ(songStatus().row, 0);
  EXPECT_EQ(songStatus().blocks, 1u);

  stopSong();
  // The hook goes back to a function that does nothing, not to null, since playBlocks calls it
  // without a check.
  EXPECT_EQ(MixTickHook.load(), &ignoreMixTick);
  EXPECT_FALSE(songStatus().playing);
  EXPECT_EQ(voices[0].frequency, 0u);
  playSongBlock();  // a block rendered after the stop changes nothing
  EXPECT_EQ(voices[0].frequency, 0u);
}

TEST_F(SequencerTest, UnloadingFreesTheSongsSlotsAndAnEmptySongEndsAtOnce) {
  ModBuilder mod = notesOnEveryRow({0});
  // No note plays this sample, but it takes a slot all the same and must be freed with the song.
  mod.sample(1, ModSample{std::vector<std::int8_t>(64, 1), 0, 64, 0, 1, {}});
  load(mod);
  EXPECT_NE(sampleStore().block(0), nullptr);
  EXPECT_NE(sampleStore().block(1), nullptr);
  unloadSong();
  EXPECT_FALSE(songLoaded());
  EXPECT_EQ(sampleStore().block(0), nullptr);
  EXPECT_EQ(sampleStore().block(1), nullptr);
  EXPECT_EQ(songDurationBlocks(), 0u);

  // With no rows and no looping, the first block already finds the end, unlike the looping song of
  // length zero.
  load(ModBuilder().orders({0}).songLength(0));
  EXPECT_EQ(songDurationBlocks(), 0u);
  startSong(false);
  playBlocks(1);
  EXPECT_TRUE(songStatus().ended);
}

TEST_F(SequencerTest, AFileThatBreaksARuleOfItsFormatIsRefused) {
  Bytes file = convertModule(notesOnEveryRow({0}).build());
  // The byte is changed after conversion, because the rule belongs to the converted file and not
  // to the MOD.
  file[2] = 1;  // a reserved byte of the header
  std::string error;
  EXPECT_FALSE(loadSong(file, error));
  EXPECT_NE(error.find("offset 2"), std::string::npos) << error;
  EXPECT_FALSE(songLoaded());
  EXPECT_EQ(sampleStore().block(0), nullptr) << "nothing was loaded";
}

TEST_F(SequencerTest, ASongWhoseSamplesDoNotFitTheStoreIsRefusedAndLeavesNothingLoaded) {
  ModBuilder mod = notesOnEveryRow({0});
  for (int s = 1; s < 4; ++s) mod.sample(s, ModSample{std::vector<std::int8_t>(64, 1), 0, 64, 0, 1, {}});
  // Conversion itself puts samples into the store, so it has to happen before the slots are taken
  // below.
  Bytes file = convertModule(mod.build());
  // Other owners have taken all slots but two.
  std::vector<std::int8_t> one(2, 0);
  for (int s = 0; s < 126; ++s) {
    // Each load reads its stream, so every pass makes a new one over the same two bytes.
    MemoryInputStream data(std::span(reinterpret_cast<const std::uint8_t*>(one.data()), one.size()));
    ASSERT_NE(loadSampleData(data, 2, 0, 0, FlagSigned), LoadFailed);
  }
  std::string error;
  EXPECT_FALSE(loadSong(file, error));
  EXPECT_EQ(error, "Too many samples");
  // Four samples need four slots and only 126 and 127 are free. Whatever the refused load put
  // there must be gone again.
  EXPECT_EQ(sampleStore().block(126), nullptr);
  EXPECT_EQ(sampleStore().block(127), nullptr);
}

// Found by fuzzing: at speed 31 and tempo 32, with a pattern delay of 15 on
// every row, a row lasts 16 x 31 ticks of 1687.5 frames, 38.75 s, so the row
// limit alone let 128 orders of such rows (88 hours) make every load and
// every seek near the end replay the song for seconds. The song now ends at
// the first row that begins eight hours in, the same row for the load's scan
// and for the run.
TEST_F(SequencerTest, ASongOfEndlesslyLongRowsEndsAtTheFirstRowAfterEightHours) {
  ModBuilder mod;
  mod.orders(std::vector<std::uint8_t>(128, 0));
  // Effect F sets the speed below 0x20 and the tempo from 0x20 on, so setting both on one row
  // takes two channels.
  mod.cell(0, 0, 0, ModCell{0, 0, 0xF, 0x1F});
  mod.cell(0, 0, 1, ModCell{0, 0, 0xF, 0x20});
  for (int row = 0; row < 64; ++row) mod.cell(0, row, 2, ModCell{0, 0, 0xE, 0xEF});
  load(mod);
  // Multiplying before dividing keeps the half frame of each tick: 496 * 1687.5 is 837000, while a
  // tick rounded down to 1687 would give 836752.
  constexpr std::uint64_t RowFrames = 16 * 31 * player::TickFramesTimesTempo / 32;  // 837000
  const std::uint64_t duration = songDurationFrames();
  EXPECT_GE(duration, player::MaxSongFrames);
  // At 38.75 s a row, 743 rows fall just short of eight hours, so the song ends after 744, less
  // than one row past the limit.
  EXPECT_LT(duration, player::MaxSongFrames + RowFrames);
  EXPECT_EQ(duration % RowFrames, 0u) << "the song ends where a row begins";

  startSong(false);
  // The load's scan gave the duration; playing the last frame shows that the run ends at the same
  // one. The block goes through renderBlock because a tick is longer than a block at this tempo.
  ASSERT_EQ(seekSong(duration - 1), SeekResult::Playing);
  std::uint8_t block[BlockBytes];
  renderBlock(block, BlockBytes);
  EXPECT_TRUE(songStatus().ended);
  EXPECT_EQ(songStatus().frames, duration);
}


}  // namespace
}  // namespace tunepak::testing
