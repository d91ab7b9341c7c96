// The notes and effects of four-channel MOD playback, one small module each,
// checked as the voices are after every tick: frequency, volume, start and
// where it begins. Speed 6 and tempo 125 throughout, so every block is one
// tick and every row six.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/player/sequencer_fixture.h"

namespace tunepak::testing {
namespace {

// Instrument numbers as a cell names them, counted from 1; effectModule takes one off to get the
// builder's sample index. A 0 in a cell means that no instrument is given.
constexpr std::uint8_t Looped = 1;    // 1024 samples, loop 256..1024, volume 64
constexpr std::uint8_t OneShot = 2;   // 2048 samples, volume 32
constexpr std::uint8_t NoData = 3;    // no sample data, volume 64
// The slots a started voice is expected to report. They count from 0 in the order of the samples,
// so they must change together with the instrument numbers above.
constexpr std::uint16_t LoopedSlot = 0;
constexpr std::uint16_t OneShotSlot = 1;

// The list that holds a cell decides its channel: effectModule puts those of EffectCase::cells in
// channel 0 and those of EffectCase::channel1 in channel 1.
struct Cell {
  int row;
  ModCell cell;  // on channel 0
};

// One song and what channel 0 must do in it. The longer of frequencies and volumes sets how many
// ticks are played, so a start expected after that would never be seen. Empty frequencies, volumes
// or begins switch off their check, but an empty starts still claims that nothing starts.
struct EffectCase {
  std::string name;
  std::vector<Cell> cells;
  std::vector<std::uint32_t> frequencies;  // channel 0, per tick from tick 0; empty: not checked
  std::vector<int> volumes;                // channel 0, per tick; empty: not checked
  std::vector<int> starts;                 // every tick at which channel 0 starts its sample
  // Pairs with starts by index and counts in samples: effect 9 with parameter 2 begins at 2 * 256
  // = 512.
  std::vector<std::uint32_t> begins = {};  // where each of those starts begins; empty: not checked
  std::vector<Cell> channel1 = {};         // cells of channel 1
};

// GoogleTest prints a failing parameter through this operator, found by argument-dependent lookup,
// so it must stay in the namespace of EffectCase.
std::ostream& operator<<(std::ostream& out, const EffectCase& c) { return out << c.name; }

// Lets the cases be written in periods, the unit the pitch effects work in, while the voices
// report frequencies. The list is a copy, converted in place; rate is the sample's rate at period
// 428, 8363 Hz without finetune.
std::vector<std::uint32_t> periods(std::vector<std::uint32_t> list, std::uint32_t rate = 8363) {
  for (std::uint32_t& p : list) p = hz(p, rate);
  return list;
}

std::vector<std::uint32_t> repeated(std::uint32_t value, int count) { return std::vector<std::uint32_t>(count, value); }

// Takes the first list by value so that it can grow and be returned. When the second argument is a
// plain braced list, T is deduced from the first alone.
template <typename T>
std::vector<T> join(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds one pattern with the same three samples for every case, so that only the cells differ.
// Rows without a cell stay empty, which lets a case show what the channel keeps once an effect's
// row is over.
ModBuilder effectModule(const EffectCase& c) {
  ModBuilder mod;
  mod.orders({0});
  std::vector<std::int8_t> wave(1024);
  // A ramp from -32 to 31, repeated every 64 samples. The index is unsigned, so at i = 0 the
  // subtraction wraps, and the cast to eight bits brings back -32.
  for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<std::int8_t>(i % 64 - 32);
  // The loop is given in words of two bytes: start 128 and length 384 make 256 to 1024, the very
  // end of the data.
  mod.sample(Looped - 1, ModSample{wave, 0, 64, 128, 384, {}});
  // A loop length of one word is the MOD format's way to say that a sample does not loop.
  mod.sample(OneShot - 1, ModSample{std::vector<std::int8_t>(2048, 50), 0, 32, 0, 1, {}});
  mod.sample(NoData - 1, ModSample{{}, 0, 64, 0, 1, {}});
  for (const Cell& cell : c.cells) mod.cell(0, cell.row, 0, cell.cell);
  for (const Cell& cell : c.channel1) mod.cell(0, cell.row, 1, cell.cell);
  return mod;
}

// A cell reads instrument, period, effect, parameter, with trailing zeros left out. Lists longer
// than six ticks run into the next row: portamento up by 4 takes five steps from 428 to 408, as
// the first tick of the row does not slide, and the seventh value, still 408, shows that the slide
// ended with its row. The ticks in starts count through the song, so row 1 begins at 6 and row 2
// at 12 unless a speed change or pattern delay moves them.
const std::vector<EffectCase>& effectCases() {
  // Vibrato 8F moves 8 of 64 positions a tick at depth 15. From the second tick on the sine gives
  // 0, 180, 255, 180, 0; 180 * 15 / 128 is 21 and 255 * 15 / 128 is 29, hence 428, 449, 457, 449,
  // 428. The next row goes on at position 40, in the negative half, hence 407. Tremolo divides by
  // 64 instead: with 48, the sine of 97 at position 4 gives 97 * 8 / 64 = 12, so volume 32 is
  // heard as 44.
  static const std::vector<EffectCase> cases = {
      {"NoteStartsItsSampleAtItsPeriodAndTheSampleVolume",
       {{0, {Looped, 428}}}, repeated(8363, 12), std::vector<int>(12, 64), {0}, {0}},
      {"NoteWithoutAnInstrumentEverGivenIsSilent",
       {{0, {0, 428}}}, repeated(0, 6), {}, {}},
      {"NoteOnASampleWithoutDataSilencesTheChannel",
       {{0, {Looped, 428}}, {1, {NoData, 428}}}, join(repeated(8363, 6), repeated(0, 6)), {}, {0}},
      {"InstrumentWithoutNoteRestoresTheVolumeWithoutARestart",
       {{0, {Looped, 428, 0xC, 0x10}}, {1, {Looped, 0}}}, repeated(8363, 12),
       join(std::vector<int>(6, 16), std::vector<int>(6, 64)), {0}},
      {"ArpeggioCyclesBaseNoteAndTheTwoSemitoneSteps",
       {{0, {Looped, 428, 0x0, 0x37}}}, periods({428, 360, 285, 428, 360, 285, 428}), {}, {0}},
      {"ArpeggioStopsAtTheHighestNote",
       {{0, {Looped, 60, 0x0, 0x12}}}, periods({60, 56, 56, 60, 56, 56}), {}, {0}},
      {"PortamentoUpLowersThePeriodOnEveryTickButTheFirst",
       {{0, {Looped, 428, 0x1, 4}}}, periods({428, 424, 420, 416, 412, 408, 408}), {}, {0}},
      {"PortamentoUpStopsAtTheHighestNote",
       {{0, {Looped, 60, 0x1, 0x10}}}, periods({60, 56, 56, 56, 56, 56}), {}, {0}},
      {"PortamentoUpStopsAtB3ForANoteInsideTheClassicRange",
       {{0, {Looped, 120, 0x1, 4}}}, periods({120, 116, 113, 113, 113, 113}), {}, {0}},
      {"PortamentoDownStopsAtC1ForANoteInsideTheClassicRange",
       {{0, {Looped, 808, 0x2, 0x10}}}, periods({808, 824, 840, 856, 856, 856}), {}, {0}},
      {"FinePortamentoStopsAtB3AndC1ForNotesInsideTheClassicRange",
       {{0, {Looped, 120, 0xE, 0x1F}}, {1, {0, 856, 0xE, 0x21}}},
       join(repeated(hz(113), 6), repeated(hz(856), 6)), {}, {0, 6}},
      {"PortamentoDownRaisesThePeriod",
       {{0, {Looped, 428, 0x2, 0x10}}}, periods({428, 444, 460, 476, 492, 508, 508}), {}, {0}},
      {"TonePortamentoSlidesToTheNoteWithoutRestartAndRemembersItsSpeed",
       {{0, {Looped, 428}}, {1, {0, 360, 0x3, 0x08}}, {2, {0, 0, 0x3, 0}}},
       periods({428, 428, 428, 428, 428, 428, 428, 420, 412, 404, 396, 388, 388, 380, 372, 364, 360, 360}), {},
       {0}},
      {"TonePortamentoIsDoneOnceItArrivesAndALater3xxOr5xxLeavesThePitch",
       {{0, {Looped, 428}}, {1, {0, 360, 0x3, 0x40}}, {2, {0, 428}}, {3, {0, 0, 0x3, 0x08}}, {4, {0, 0, 0x5, 0}}},
       join(join(repeated(8363, 6), periods({428, 364, 360, 360, 360, 360})), repeated(8363, 18)), {}, {0, 12}},
      {"GlissandoRoundsTonePortamentoToSemitones",
       {{0, {Looped, 428, 0xE, 0x31}}, {1, {0, 360, 0x3, 0x10}}},
       join(repeated(8363, 6), periods({428, 404, 381, 360, 360, 360})), {}, {0}},
      {"VibratoFollowsTheSineAndKeepsItsSpeedDepthAndPosition",
       {{0, {Looped, 428, 0x4, 0x8F}}, {1, {0, 0, 0x4, 0}}},
       periods({428, 428, 449, 457, 449, 428, 428, 407, 399, 407, 428, 449}), {}, {0}},
      {"VibratoWaveformSquare",
       {{0, {Looped, 428, 0xE, 0x42}}, {1, {0, 0, 0x4, 0xF8}}},
       join(repeated(8363, 6), periods({428, 443, 443, 443, 413, 413})), {}, {0}},
      {"VibratoWaveformRamp",
       {{0, {Looped, 428, 0xE, 0x41}}, {1, {0, 0, 0x4, 0x88}}},
       join(repeated(8363, 6), periods({428, 428, 432, 436, 440, 413})), {}, {0}},
      {"ANewNoteRestartsTheVibratoWaveform",
       {{0, {Looped, 428, 0x4, 0x8F}}, {1, {Looped, 428, 0x4, 0}}},
       join(periods({428, 428, 449, 457, 449, 428}), periods({428, 428, 449, 457, 449, 428})), {}, {0, 6}},
      {"VibratoWaveformWithBit2KeepsThePositionAcrossANewNote",
       {{0, {Looped, 428, 0x4, 0x8F}}, {1, {0, 0, 0xE, 0x44}}, {2, {Looped, 428, 0x4, 0}}},
       join(join(periods({428, 428, 449, 457, 449, 428}), repeated(8363, 6)),
            periods({428, 407, 399, 407, 428, 449})),
       {}, {0, 12}},
      {"TremoloMovesTheVolumeHeardButNotTheChannelVolume",
       {{0, {OneShot, 428, 0x7, 0x48}}}, {}, {32, 32, 44, 54, 61, 63, 32}, {0}},
      {"TremoloWaveformSquareIsHeldWithinZeroTo64",
       {{0, {Looped, 428, 0xE, 0x72}}, {1, {0, 0, 0x7, 0xF8}}}, {}, {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 33, 33},
       {0}},
      {"VolumeSlideDown",
       {{0, {Looped, 428, 0xA, 0x02}}}, {}, {64, 62, 60, 58, 56, 54, 54}, {0}},
      {"VolumeSlideUpStopsAt64",
       {{0, {OneShot, 428, 0xA, 0x80}}}, {}, {32, 40, 48, 56, 64, 64}, {0}},
      {"VolumeSlideUpWinsWhenBothNibblesAreSet",
       {{0, {OneShot, 428, 0xA, 0x42}}}, {}, {32, 36, 40, 44, 48, 52}, {0}},
      {"TonePortamentoWithVolumeSlide",
       {{0, {Looped, 428}}, {1, {0, 360, 0x3, 0x08}}, {2, {0, 0, 0x5, 0x02}}},
       join(repeated(8363, 6), periods({428, 420, 412, 404, 396, 388, 388, 380, 372, 364, 360, 360})),
       join(std::vector<int>(12, 64), {64, 62, 60, 58, 56, 54}), {0}},
      {"VibratoWithVolumeSlide",
       {{0, {Looped, 428, 0x4, 0x8F}}, {1, {0, 0, 0x6, 0x02}}},
       periods({428, 428, 449, 457, 449, 428, 428, 407, 399, 407, 428, 449}),
       join(std::vector<int>(6, 64), {64, 62, 60, 58, 56, 54}), {0}},
      {"SampleOffsetStartsLaterAndIsRemembered",
       {{0, {Looped, 428, 0x9, 0x02}}, {1, {Looped, 428, 0x9, 0}}}, repeated(8363, 12), {}, {0, 6}, {512, 512}},
      {"SampleOffsetZeroUsesTheLastOffsetEvenOneGivenWithoutANote",
       {{0, {OneShot, 428, 0x9, 0x02}}, {1, {0, 0, 0x9, 0x03}}, {2, {OneShot, 428, 0x9, 0}}}, repeated(8363, 18), {},
       {0, 12}, {512, 768}},
      {"SampleOffsetPastTheEndOfAOneShotSampleIsSilent",
       {{0, {OneShot, 428, 0x9, 0x10}}}, repeated(0, 6), {}, {}},
      {"SampleOffsetPastTheLoopPlaysTheLoop",
       {{0, {Looped, 428, 0x9, 0x04}}}, repeated(8363, 6), {}, {0}, {256}},
      {"SetVolume",
       {{0, {Looped, 428, 0xC, 0x20}}, {1, {0, 0, 0xC, 0x50}}}, {},
       join(std::vector<int>(6, 32), std::vector<int>(6, 64)), {0}},
      {"FinePortamentoUpAndDownActOnTheFirstTickOnly",
       {{0, {Looped, 428, 0xE, 0x14}}, {1, {0, 0, 0xE, 0x28}}},
       join(repeated(hz(424), 6), repeated(hz(432), 6)), {}, {0}},
      {"FinetuneTakesEffectWithTheNextNote",
       {{0, {Looped, 428}}, {1, {0, 0, 0xE, 0x57}}, {2, {0, 428}}, {3, {0, 428, 0xE, 0x58}}},
       join(join(repeated(8363, 12), repeated(8757, 6)), repeated(7895, 6)), {}, {0, 12, 18}},
      {"RetriggerRestartsEveryXTicksWithOrWithoutANote",
       {{0, {Looped, 428, 0xE, 0x93}}, {1, {0, 0, 0xE, 0x92}}}, repeated(8363, 12), {}, {0, 3, 6, 8, 10},
       {0, 0, 0, 0, 0}},
      {"FineVolumeUpAndDown",
       {{0, {OneShot, 428, 0xE, 0xA4}}, {1, {0, 0, 0xE, 0xB8}}}, {},
       join(std::vector<int>(6, 36), std::vector<int>(6, 28)), {0}},
      {"NoteCutAtTickX",
       {{0, {Looped, 428, 0xE, 0xC2}}, {1, {0, 0, 0xE, 0xC0}}}, repeated(8363, 12), {64, 64, 0, 0, 0, 0, 0}, {0}},
      {"NoteDelayStartsTheNoteAtTickX",
       {{0, {Looped, 428, 0xE, 0xD3}}}, join(repeated(0, 3), repeated(8363, 3)), std::vector<int>(6, 64), {3}},
      {"NoteDelayPastTheRowNeverPlays",
       {{0, {Looped, 428, 0xE, 0xD7}}}, repeated(0, 12), {}, {}},
      {"PatternDelayRepeatsTheRowAndItsSlides",
       {{0, {Looped, 428, 0xA, 0x01}}, {1, {0, 214}}},
       join(repeated(8363, 18), repeated(hz(214), 2)),
       {64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 47}, {0, 18},
       {}, {{0, {0, 0, 0xE, 0xE2}}}},
      {"SetSpeedBelow32SetsTicksPerRow",
       {{0, {Looped, 428, 0xF, 0x03}}, {1, {Looped, 214}}, {2, {Looped, 428}}},
       join(repeated(8363, 3), join(repeated(hz(214), 3), repeated(8363, 3))), {}, {0, 3, 6}},
  };
  // The list is a function-local static, built once, so the reference stays good for later
  // callers. In the pattern delay case just above, E2 makes the row last 18 ticks and the repeats
  // slide on their first tick too: 17 steps, from 64 down to 47.
  return cases;
}

class EffectTest : public SequencerTest, public ::testing::WithParamInterface<EffectCase> {};

// Records channel 0 over all ticks first and compares whole lists afterwards, so that a failure
// prints the full course of the effect and not just one tick.
TEST_P(EffectTest, VoicesFollowTheEffectTickByTick) {
  const EffectCase& c = GetParam();
  load(effectModule(c));
  startSong(false);
  // NoteCutAtTickX, for example, lists 12 frequencies and 7 volumes, so 12 ticks are played.
  const std::size_t count = std::max(c.frequencies.size(), c.volumes.size());
  std::vector<TickVoices> ticks = playBlocks(static_cast<int>(count));

  std::vector<std::uint32_t> frequencies, begins;
  std::vector<int> volumes, starts;
  for (std::size_t t = 0; t < count; ++t) {
    const VoiceTick& v = ticks[t][0];
    frequencies.push_back(v.frequency);
    volumes.push_back(v.volume);
    if (v.trigger) {
      starts.push_back(static_cast<int>(t));
      begins.push_back(v.begin);
      // The expected slot is taken from the first cell of the case, so cells must not be empty and
      // a case cannot start two different samples.
      EXPECT_EQ(v.slot, c.cells.front().cell.sample == OneShot ? OneShotSlot : LoopedSlot) << "tick " << t;
    }
    EXPECT_EQ(v.panning, 0) << "channel 0 plays left, tick " << t;
  }
  // The resize only ever shortens, since count is at least the length of either expected list; the
  // extra ticks are dropped before the comparison.
  if (!c.frequencies.empty()) {
    frequencies.resize(c.frequencies.size());
    EXPECT_EQ(frequencies, c.frequencies);
  }
  if (!c.volumes.empty()) {
    volumes.resize(c.volumes.size());
    EXPECT_EQ(volumes, c.volumes);
  }
  EXPECT_EQ(starts, c.starts);
  if (!c.begins.empty()) {
    EXPECT_EQ(begins, c.begins);
  }
}

// GoogleTest uses the returned text as part of the test's name, so each case name must be unique
// and made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Effects, EffectTest, ::testing::ValuesIn(effectCases()),
                         [](const ::testing::TestParamInfo<EffectCase>& info) { return info.param.name; });

// Four notes on one row, each with a frequency of its own, so that a mix-up between channels and
// voices shows.
TEST_F(SequencerTest, EveryChannelPlaysOnItsOwnVoiceAtItsChannelPan) {
  ModBuilder mod;
  mod.orders({0});
  mod.sample(0, ModSample{std::vector<std::int8_t>(1000, 10), 0, 64, 0, 1, {}});
  mod.sample(1, ModSample{std::vector<std::int8_t>(1000, 20), 8, 40, 0, 1, {}});  // finetune -8: 7895 Hz
  const std::uint16_t notePeriods[4] = {856, 428, 214, 107};
  // The instruments alternate 1, 2, 1, 2, and the rates, volumes and slots expected below follow
  // the same c % 2 pattern.
  for (int c = 0; c < 4; ++c) mod.cell(0, 0, c, ModCell{static_cast<std::uint8_t>(1 + c % 2), notePeriods[c]});
  load(mod);
  startSong(false);
  EXPECT_EQ(outputConfig().voiceCount, 4);
  std::vector<TickVoices> ticks = playBlocks(6);
  // The channel order of MOD: left, right, right, left.
  const std::uint8_t pans[4] = {0, 255, 255, 0};
  const std::uint32_t rates[4] = {8363, 7895, 8363, 7895};
  for (std::size_t t = 0; t < ticks.size(); ++t) {
    for (std::size_t c = 0; c < 4; ++c) {
      const VoiceTick& v = ticks[t][c];
      EXPECT_EQ(v.panning, pans[c]) << "channel " << c;
      // Expected on all six ticks, even where the data runs out: channel 3 plays at 7895 * 428 /
      // 107 = 31580 Hz, about 632 samples in a tick of 20 ms, so its 1000 samples end within the
      // second tick.
      EXPECT_EQ(v.frequency, hz(notePeriods[c], rates[c])) << "channel " << c;
      EXPECT_EQ(v.volume, c % 2 == 0 ? 64 : 40) << "channel " << c;
      EXPECT_EQ(v.trigger, t == 0) << "channel " << c << " tick " << t;
      if (t == 0) {
        EXPECT_EQ(v.slot, c % 2) << "channel " << c;
      }
    }
  }
}

}  // namespace
}  // namespace tunepak::testing
