// Reading converted module files back: the round trip from MOD cells and
// store blocks to decoded rows and file blocks, and the refusal of files that
// break one structural rule each, at the right byte offset.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <tunepak/loader/load_sequence.h>
#include <tunepak/loader/mod_reader.h>
#include <tunepak/loader/track_encoder.h>
#include <tunepak/samples/sample_store.h>
#include "tests/support/global_state.h"
#include "tests/support/mod_builder.h"
#include <tunepak/writer/converted_module_reader.h>
#include <tunepak/writer/converted_module_writer.h>

namespace tunepak {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::ModBuilder;
using testing::ModCell;
using testing::ModSample;

constexpr std::size_t ModPatternBytes = 1024;

Bytes readFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::int8_t> ramp(std::size_t length, int start = 1) {
  std::vector<std::int8_t> data(length);
  for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::int8_t>(start + static_cast<int>(i));
  return data;
}

// The module of the file layout's worked example: two patterns, channel 0 of
// pattern 0 a 20-byte stream, seven empty tracks, sample 1 of 1000 bytes one-shot
// and sample 3 of 2048 bytes looped over its whole length.
Bytes workedExampleMod() {
  ModBuilder mod;
  mod.orders({0, 1});
  mod.cell(0, 0, 0, ModCell{1, 428, 0xC, 0x40});
  mod.cell(0, 3, 0, ModCell{0, 428, 0, 0});
  mod.cell(0, 4, 0, ModCell{0, 428, 0, 0});
  mod.sample(0, ModSample{ramp(1000), 0, 64, 0, 1, {}});
  mod.sample(2, ModSample{ramp(2048, -100), 3, 32, 0, 1024, {}});
  return mod.build();
}

// Every period of the table, periods between entries, above the first and
// below the last, every sample number and effect, and stray bits 5-7 of byte 0.
Bytes everyCellKindMod() {
  ModBuilder mod;
  mod.orders({0, 1, 2});
  int row = 0, pattern = 0, channel = 0;
  auto next = [&](ModCell cell) {
    mod.cell(pattern, row, channel, cell);
    if (++channel == ModBuilder::Channels) {
      channel = 0;
      if (++row == ModBuilder::Rows) row = 0, ++pattern;
    }
  };
  for (std::size_t i = 0; i < PeriodTable.size(); ++i) next(ModCell{static_cast<std::uint8_t>(i % 32), PeriodTable[i], 0, 0});
  const std::uint16_t oddPeriods[] = {4095, 2000, 1713, 1711, 430, 427, 57, 55, 1, 0, 100, 3000};
  for (std::uint16_t period : oddPeriods) next(ModCell{31, period, 0xF, 0});
  for (int effect = 0; effect < 16; ++effect) {
    next(ModCell{0, 0, static_cast<std::uint8_t>(effect), 0});
    next(ModCell{0, 0, static_cast<std::uint8_t>(effect), static_cast<std::uint8_t>(0x11 * effect + 1)});
  }
  for (int s = 16; s < 32; ++s) next(ModCell{static_cast<std::uint8_t>(s), 214, 0x3, 0x20});
  mod.rawCell(2, 10, 1, {0xE1, 0xAC, 0x2C, 0x10});  // bits 5-7 of byte 0 set
  mod.rawCell(2, 11, 2, {0xFF, 0xFF, 0xFF, 0xFF});
  return mod.build();
}

// Runs of identical rows: 9 in a row, a whole track of one note, alternating rows.
Bytes foldingMod() {
  ModBuilder mod;
  for (int r = 0; r < 9; ++r) mod.cell(0, r, 0, ModCell{2, 339, 0, 0});
  for (int r = 0; r < 64; ++r) mod.cell(0, r, 1, ModCell{3, 285, 0xA, 0x0F});
  for (int r = 0; r < 64; r += 2) mod.cell(0, r, 2, ModCell{1, 254, 0, 0});
  for (int r = 0; r < 64; ++r) mod.cell(0, r, 3, ModCell{0, 0, 0, static_cast<std::uint8_t>(r / 3)});
  return mod.build();
}

// Only two of 256 patterns in the file (the order list names 255 past the song
// length) and no sample data: the missing cells read as FF bytes and the
// missing samples as silence.
Bytes patternsPastTheEndMod() {
  ModBuilder mod;
  mod.orders({0, 1}).order(100, 255);
  mod.songLength(2).patternsWritten(2);
  mod.cell(1, 63, 3, ModCell{5, 113, 0xF, 0x06});
  mod.sample(4, ModSample{ramp(64), 0, 64, 0, 1, {}});
  return mod.build();
}

// The file ends in the middle of a cell of pattern 1 and before every sample.
Bytes cutInsideACellMod() {
  ModBuilder mod;
  mod.orders({0, 1});
  for (int r = 0; r < 64; ++r) mod.cell(1, r, r % 4, ModCell{1, 170, 0, 0});
  mod.sample(0, ModSample{ramp(256), 0, 64, 10, 20, {}});
  Bytes bytes = mod.build();
  bytes.resize(ModHeaderSize + ModPatternBytes + 16 * 20 + 6);
  return bytes;
}

// Loops at the edges: a loop start past the length (taken as not looped), a
// loop end lowered to the length, a looped sample of length 0, a loop of one
// word (no loop), a sample cut short by the end of the file.
Bytes loopEdgesMod() {
  ModBuilder mod;
  mod.sample(0, ModSample{ramp(40), 0, 64, 30, 4, {}});    // loop 60..68 in 40 bytes
  mod.sample(1, ModSample{ramp(40), 0, 64, 10, 50, {}});   // loop end 120 lowered to 40
  mod.sample(2, ModSample{{}, 0, 64, 0, 8, {}});           // looped, length 0
  mod.sample(3, ModSample{ramp(20), 7, 64, 2, 1, {}});     // loop of 1 word: one-shot
  mod.sample(5, ModSample{ramp(30), 0, 64, 0, 0, 100});    // header says 200 bytes, 30 in the file
  return mod.build();
}

// No sample with data: every sample offset is 0 and the file ends with the table.
Bytes noSamplesMod() {
  ModBuilder mod;
  mod.cell(0, 0, 0, ModCell{1, 428, 0, 0});
  return mod.build();
}

// Random cells over four patterns and random samples, from a fixed seed.
Bytes randomMod() {
  std::mt19937 random(20240611);
  ModBuilder mod;
  mod.orders({3, 0, 2, 1, 2});
  for (int p = 0; p < 4; ++p) {
    for (int k = 0; k < 4; ++k) {
      std::array<std::uint8_t, 4> cell{};
      for (int r = 0; r < 64; ++r) {
        std::uint32_t bits = random();
        if (bits % 3 == 0) continue;  // an empty cell
        // Otherwise a new cell, or now and then the cell above again, so that rows fold.
        if (bits % 5 != 0) {
          cell = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                  static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
        }
        mod.rawCell(p, r, k, cell);
      }
    }
  }
  for (int s = 0; s < 31; s += 3) {
    std::uint32_t bits = random();
    std::uint16_t words = static_cast<std::uint16_t>(bits % 300);
    mod.sample(s, ModSample{ramp(2u * words, static_cast<int>(bits >> 24)), static_cast<std::uint8_t>(bits >> 9),
                            static_cast<std::uint8_t>((bits >> 16) % 65), static_cast<std::uint16_t>((bits >> 12) % 200),
                            static_cast<std::uint16_t>((bits >> 20) % 120), {}});
  }
  return mod.build();
}

Bytes demoMod() { return readFileBytes(fs::path(TUNEPAK_SOURCE_DIR) / "demo" / "demo.mod"); }

// A MOD cell as the track encoder sees it, FF bytes past the end of the file.
TrackRow expectedRow(const Bytes& mod, std::size_t pattern, std::size_t row, std::size_t channel) {
  std::uint8_t b[4];
  const std::size_t at = ModHeaderSize + ModPatternBytes * pattern + 16 * row + 4 * channel;
  for (std::size_t i = 0; i < 4; ++i) b[i] = at + i < mod.size() ? mod[at + i] : 0xFF;
  TrackRow expected;
  expected.instrument = static_cast<std::uint8_t>((b[0] & 0x10) | (b[2] >> 4));
  expected.note = periodToNote(static_cast<std::uint16_t>(((b[0] & 0x0F) << 8) | b[1]));
  expected.effect = b[2] & 0x0F;
  expected.parameter = b[3];
  return expected;
}

std::string rowText(const TrackRow& row) {
  return "{instrument " + std::to_string(row.instrument) + ", note " + std::to_string(row.note) + ", effect " +
         std::to_string(row.effect) + ", parameter " + std::to_string(row.parameter) + "}";
}

struct Fixture {
  const char* name;
  std::function<Bytes()> build;
};

void PrintTo(const Fixture& fixture, std::ostream* out) { *out << fixture.name; }

class RoundTrip : public testing::FreshState, public ::testing::WithParamInterface<Fixture> {
 protected:
  void SetUp() override {
    FreshState::SetUp();
    registerFormatHandler(&modFormatHandler());
  }
};

// Converting a MOD and reading the file back gives the MOD's cells through the
// period table, the record's header fields and tracks, and the store's blocks.
TEST_P(RoundTrip, ReaderGivesWhatTheConversionRead) {
  const Bytes mod = GetParam().build();
  ASSERT_GE(mod.size(), ModHeaderSize) << "fixture missing";
  MemoryInputStream stream(mod);
  std::unique_ptr<ModuleRecord> record = loadModuleStream(stream);
  ASSERT_NE(record, nullptr) << lastError();
  const Bytes file = convertedModuleBytes(*record);

  ConvertedModuleResult read = readConvertedModule(file);
  ASSERT_TRUE(read) << read.fault.describe();
  const ConvertedModuleFile& converted = *read.file;
  const ConvertedModuleHeader& h = converted.header();

  EXPECT_EQ(h.songLength, record->songLength);
  EXPECT_EQ(h.patternCount, record->patternCount);
  EXPECT_EQ(h.trackCount, record->trackCount);
  EXPECT_EQ(h.sampleCount, record->sampleCount);
  EXPECT_EQ(h.channelCount, record->channelCount);
  EXPECT_EQ(h.initialSpeed, record->initialSpeed);
  EXPECT_EQ(h.initialTempo, record->initialTempo);
  EXPECT_EQ(h.orders, record->orders);
  EXPECT_EQ(h.channelPan, record->channelPan);
  EXPECT_EQ(h.samples, record->samples);
  EXPECT_EQ(converted.bytes().size(), file.size());

  for (std::size_t p = 0; p < h.patternCount; ++p) {
    for (std::size_t k = 0; k < h.channelCount; ++k) {
      const TrackView track = converted.track(p, k);
      const TrackBlock& block = (*record->tracks)[p * h.channelCount + k];
      ASSERT_EQ(Bytes(track.bytes().begin(), track.bytes().end()), Bytes(block.bytes().begin(), block.bytes().end()))
          << "track of pattern " << p << " channel " << k;
      const DecodedTrack rows = track.rows();
      for (std::size_t r = 0; r < TrackRows; ++r) {
        const TrackRow expected = expectedRow(mod, p, r, k);
        ASSERT_EQ(rows[r], expected) << "pattern " << p << " row " << r << " channel " << k << ": read "
                                     << rowText(rows[r]) << ", MOD cell " << rowText(expected);
      }
    }
  }

  for (std::size_t slot = 0; slot < WrittenSlots; ++slot) {
    const SampleBlock* stored = sampleStore().block(slot);
    const std::span<const std::uint8_t> block = converted.sampleBlock(slot);
    if (stored == nullptr) {
      EXPECT_TRUE(block.empty()) << "slot " << slot;
      continue;
    }
    EXPECT_EQ(Bytes(block.begin(), block.end()), Bytes(stored->bytes().begin(), stored->bytes().end()))
        << "slot " << slot;
  }
  for (std::size_t k = 0; k < DescriptorCount; ++k) {
    const std::span<const std::uint8_t> block = converted.descriptorBlock(k);
    const SampleDescriptor& d = record->samples[k];
    EXPECT_EQ(block.size(), d.length == 0 ? 0 : d.length + GuardSize) << "descriptor " << k;
    if (d.length > 0) {
      EXPECT_EQ(block.data(), converted.sampleBlock(d.slot).data()) << "descriptor " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RoundTrip,
                         ::testing::Values(Fixture{"DemoModule", demoMod}, Fixture{"WorkedExample", workedExampleMod},
                                           Fixture{"EveryCellKind", everyCellKindMod}, Fixture{"Folding", foldingMod},
                                           Fixture{"PatternsPastTheEnd", patternsPastTheEndMod},
                                           Fixture{"CutInsideACell", cutInsideACellMod},
                                           Fixture{"LoopEdges", loopEdgesMod}, Fixture{"NoSamples", noSamplesMod},
                                           Fixture{"RandomCells", randomMod}),
                         [](const ::testing::TestParamInfo<Fixture>& info) { return std::string(info.param.name); });

// The tracks' records decode without the encoder: the worked example stream.
TEST(TrackViewTest, DecodesTheWorkedExampleStream) {
  const Bytes stream = {0x07, 0x02, 0x00, 0x01, 0x30, 0x0F, 0x40, 0x21, 0x23, 0x01,
                        0x30, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0x41, 0x00};
  const TrackView view(stream, 1208);
  const DecodedTrack rows = view.rows();
  EXPECT_EQ(rows[0], (TrackRow{1, 48, 12, 0x40}));
  EXPECT_EQ(rows[1], TrackRow{});
  EXPECT_EQ(rows[2], TrackRow{});
  EXPECT_EQ(rows[3], (TrackRow{0, 48, 0, 0}));
  EXPECT_EQ(rows[4], (TrackRow{0, 48, 0, 0}));
  for (std::size_t r = 5; r < TrackRows; ++r) EXPECT_EQ(rows[r], TrackRow{}) << "row " << r;
  EXPECT_EQ(view.recordCount(), 11u);
  EXPECT_EQ(view.offset(), 1208u);
}

// Argument bytes of 0 are not mistaken for the end of the stream.
TEST(TrackViewTest, ZeroArgumentsAreNotTheEnd) {
  // Instrument of sample 1 with arpeggio 10, then 56 + 7 empty rows.
  const Bytes stream = {0x05, 0x02, 0x00, 0x03, 0x10, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xC1, 0x00};
  const TrackView view(stream, 0);
  const DecodedTrack rows = view.rows();
  EXPECT_EQ(rows[0], (TrackRow{1, 0, 0, 0x10}));
  EXPECT_EQ(rows[63], TrackRow{});
  EXPECT_EQ(view.recordCount(), 9u);
}

class ConvertedFile : public testing::FreshState {
 protected:
  void SetUp() override {
    FreshState::SetUp();
    registerFormatHandler(&modFormatHandler());
    const Bytes mod = workedExampleMod();
    MemoryInputStream stream(mod);
    std::unique_ptr<ModuleRecord> record = loadModuleStream(stream);
    ASSERT_NE(record, nullptr) << lastError();
    good = convertedModuleBytes(*record);
  }
  Bytes good;
};

// The fixture of the broken-file table has the layout of the worked example.
TEST_F(ConvertedFile, WorkedExampleLayout) {
  ConvertedModuleResult read = readConvertedModule(good);
  ASSERT_TRUE(read) << read.fault.describe();
  const ConvertedModuleFile& file = *read.file;
  EXPECT_EQ(file.header().sampleTableOffset, 1292u);
  EXPECT_EQ(file.trackAreaEnd(), 1291u);
  const std::uint32_t trackOffsets[] = {1208, 1228, 1237, 1246, 1255, 1264, 1273, 1282};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(file.trackOffset(i), trackOffsets[i]) << "track " << i;
  EXPECT_EQ(file.track(0).bytes().size(), 20u);
  EXPECT_EQ(file.track(7).bytes().size(), 9u);
  EXPECT_EQ(file.sampleOffset(0), 1416u);
  EXPECT_EQ(file.sampleOffset(1), 2432u);
  EXPECT_EQ(file.sampleOffset(2), 0u);
  EXPECT_EQ(file.sampleBlock(1).size(), 2064u);
  EXPECT_TRUE(file.sampleBlock(2).empty());
  EXPECT_TRUE(file.descriptorBlock(1).empty());
  EXPECT_EQ(file.descriptorBlock(2).data(), file.bytes().data() + 2432);
  EXPECT_EQ(file.bytes().size(), 4496u);
  EXPECT_TRUE(file.track(8).bytes().empty());
  EXPECT_TRUE(file.track(0, 4).bytes().empty());
}

void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct BrokenCase {
  const char* name;
  std::function<void(Bytes&)> breakIt;
  FileRule rule;
  std::uint64_t offset;
};

// Offsets in the worked example: descriptor k at 304 + 28k; tracks from 1208,
// track 0's records 07 02 00 01 30 0F 40 | 21 | 23 01 30 | E1 x7 | 41 | 00;
// padding at 1291; the sample offset table at 1292; blocks at 1416 and 2432.
const BrokenCase brokenCases[] = {
    {"HeaderCut", [](Bytes& b) { b.resize(1000); }, FileRule::HeaderTruncated, 1000},
    {"ReservedAfterSongLength", [](Bytes& b) { b[2] = 1; }, FileRule::ReservedNotZero, 2},
    {"ReservedAfterOrders", [](Bytes& b) { b[141] = 1; }, FileRule::ReservedNotZero, 141},
    {"ReservedBeforePans", [](Bytes& b) { b[268] = 0x80; }, FileRule::ReservedNotZero, 268},
    {"ReservedAfterPans", [](Bytes& b) { b[303] = 1; }, FileRule::ReservedNotZero, 303},
    {"DescriptorReservedByte22", [](Bytes& b) { b[332 + 22] = 1; }, FileRule::ReservedNotZero, 354},
    {"DescriptorReservedTail", [](Bytes& b) { b[360 + 27] = 1; }, FileRule::ReservedNotZero, 387},
    {"PatternCountZero", [](Bytes& b) { put16(b, 4, 0); }, FileRule::PatternCountZero, 4},
    {"SampleCount32", [](Bytes& b) { put16(b, 8, 32); }, FileRule::SampleCountTooLarge, 8},
    {"ChannelCountZero", [](Bytes& b) { b[10] = 0; }, FileRule::ChannelCountOutOfRange, 10},
    {"ChannelCount33", [](Bytes& b) { b[10] = 33; }, FileRule::ChannelCountOutOfRange, 10},
    {"TrackCountNotTheProduct", [](Bytes& b) { put16(b, 6, 9); }, FileRule::TrackCountMismatch, 6},
    {"OrderPastThePatterns", [](Bytes& b) { b[13 + 5] = 2; }, FileRule::OrderOutOfRange, 18},
    {"DescriptorPastSampleCount", [](Bytes& b) { put16(b, 8, 30); }, FileRule::UnusedDescriptorNotZero, 1144 + 16},
    {"LoopEndPastLength", [](Bytes& b) { put32(b, 360 + 8, 2049); }, FileRule::LoopEndPastLength, 368},
    {"LoopStartAtLoopEnd", [](Bytes& b) { put32(b, 360 + 4, 2048); }, FileRule::LoopEmpty, 364},
    {"EmptySampleWithSlot", [](Bytes& b) { put16(b, 332 + 20, 5); }, FileRule::SlotWithoutSample, 352},
    {"SampleWithNoSlot", [](Bytes& b) { put16(b, 304 + 20, 0xFFFF); }, FileRule::SampleWithoutSlot, 324},
    {"SampleInSlot31", [](Bytes& b) { put16(b, 304 + 20, 31); }, FileRule::SampleWithoutSlot, 324},
    {"TwoSamplesOneSlot", [](Bytes& b) { put16(b, 360 + 20, 0); }, FileRule::SlotShared, 380},
    {"SampleTableOffsetOdd", [](Bytes& b) { put32(b, 1172, 1293); }, FileRule::SampleTableMisaligned, 1172},
    {"TrackTableCut", [](Bytes& b) { b.resize(1190); }, FileRule::TrackTableTruncated, 1190},
    {"FirstTrackOffset", [](Bytes& b) { put32(b, 1176, 1209); }, FileRule::TrackOffsetWrong, 1176},
    {"FourthTrackOffset", [](Bytes& b) { put32(b, 1188, 1247); }, FileRule::TrackOffsetWrong, 1188},
    {"TrackCut", [](Bytes& b) { b.resize(1215); }, FileRule::TrackTruncated, 1215},
    {"TrackCutBeforeTerminator", [](Bytes& b) { b.resize(1227); }, FileRule::TrackTruncated, 1227},
    {"RecordLength6", [](Bytes& b) { b[1208] = 0x06; }, FileRule::RecordLengthInvalid, 1208},
    {"RecordLength0WithRepeats", [](Bytes& b) { b[1228] = 0x20; }, FileRule::RecordLengthInvalid, 1228},
    {"SixtyFiveRows", [](Bytes& b) { b[1226] = 0x61; }, FileRule::TooManyRows, 1226},
    {"SixtyThreeRows", [](Bytes& b) { b[1226] = 0x21; }, FileRule::TooFewRows, 1227},
    {"NoTerminator", [](Bytes& b) { b[1227] = 0x01; }, FileRule::TerminatorMissing, 1227},
    {"CommandZero", [](Bytes& b) { b[1209] = 0x00; }, FileRule::UnknownCommand, 1209},
    {"Command19", [](Bytes& b) { b[1209] = 19; }, FileRule::UnknownCommand, 1209},
    {"NoteBeforeInstrument",
     [](Bytes& b) {
       b[1209] = 0x01, b[1210] = 0x30, b[1211] = 0x02, b[1212] = 0x00;
     },
     FileRule::CommandOrder, 1211},
    {"InstrumentTwice", [](Bytes& b) { b[1211] = 0x02; }, FileRule::CommandOrder, 1211},
    {"EffectBeforeNote",
     [](Bytes& b) {
       b[1211] = 0x0F, b[1212] = 0x40, b[1213] = 0x01, b[1214] = 0x30;
     },
     FileRule::CommandOrder, 1213},
    {"Instrument32", [](Bytes& b) { b[1210] = 31; }, FileRule::ArgumentOutOfRange, 1210},
    {"Note84", [](Bytes& b) { b[1212] = 84; }, FileRule::ArgumentOutOfRange, 1212},
    {"Note23", [](Bytes& b) { b[1212] = 23; }, FileRule::ArgumentOutOfRange, 1212},
    {"EffectZeroParameterZero", [](Bytes& b) { b[1213] = 0x03, b[1214] = 0x00; }, FileRule::EmptyEffectPair, 1213},
    {"PaddingByte", [](Bytes& b) { b[1291] = 1; }, FileRule::PaddingNotZero, 1291},
    {"CutInThePadding", [](Bytes& b) { b.resize(1291); }, FileRule::SampleTableTruncated, 1291},
    {"SampleTableOffsetAligned", [](Bytes& b) { put32(b, 1172, 1296); }, FileRule::SampleTableOffsetWrong, 1172},
    {"SampleTableCut", [](Bytes& b) { b.resize(1300); }, FileRule::SampleTableTruncated, 1300},
    {"FirstSampleOffset", [](Bytes& b) { put32(b, 1292, 1417); }, FileRule::SampleOffsetWrong, 1292},
    {"SecondSampleOffsetZero", [](Bytes& b) { put32(b, 1296, 0); }, FileRule::SampleOffsetWrong, 1296},
    {"OffsetForAnUnusedSlot", [](Bytes& b) { put32(b, 1312, 4496); }, FileRule::SampleOffsetWrong, 1312},
    {"FirstBlockCut", [](Bytes& b) { b.resize(1416); }, FileRule::SampleBlockTruncated, 1416},
    {"LastBlockCut", [](Bytes& b) { b.resize(4495); }, FileRule::SampleBlockTruncated, 4495},
    {"TrailingByte", [](Bytes& b) { b.push_back(0); }, FileRule::TrailingBytes, 4496},
};

void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.name; }

class BrokenFile : public ConvertedFile, public ::testing::WithParamInterface<BrokenCase> {};

// Each file breaks one rule; the reader names that rule at its byte offset.
TEST_P(BrokenFile, IsRefusedWithTheRuleAndItsOffset) {
  Bytes bytes = good;
  GetParam().breakIt(bytes);
  ConvertedModuleResult read = readConvertedModule(bytes);
  ASSERT_FALSE(read) << "accepted";
  EXPECT_EQ(read.fault.rule, GetParam().rule) << read.fault.describe();
  EXPECT_EQ(read.fault.offset, GetParam().offset) << read.fault.describe();
  EXPECT_FALSE(read.fault.detail.empty());
  EXPECT_EQ(read.fault.describe().rfind("offset " + std::to_string(GetParam().offset) + ": ", 0), 0u)
      << read.fault.describe();
  ASSERT_TRUE(checkConvertedModule(bytes).has_value());
  EXPECT_EQ(checkConvertedModule(bytes)->offset, GetParam().offset);
}

INSTANTIATE_TEST_SUITE_P(OneRuleEach, BrokenFile, ::testing::ValuesIn(brokenCases),
                         [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

// Every shorter prefix of a good file is refused, and no prefix is read out of bounds.
TEST_F(ConvertedFile, EveryPrefixIsRefused) {
  EXPECT_FALSE(checkConvertedModule(good).has_value());
  for (std::size_t size = 0; size < good.size(); size += (size < 1400 ? 1 : 97)) {
    const Bytes prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    std::optional<ConvertedModuleFault> fault = checkConvertedModule(prefix);
    ASSERT_TRUE(fault.has_value()) << "prefix of " << size << " bytes accepted";
    EXPECT_EQ(fault->offset, size) << fault->describe();
  }
}

// Files with random bytes changed are refused or read, never read out of
// bounds (run under the sanitizers); what is accepted decodes to rows and
// blocks inside the file.
TEST_F(ConvertedFile, RandomlyChangedFilesAreRefusedOrReadSafely) {
  std::mt19937 random(7);
  std::size_t accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes bytes = good;
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; ++i) {
      // Mostly in the header and the tracks, where the rules are.
      const std::size_t at = random() % 2 == 0 ? random() % 1300 : random() % bytes.size();
      bytes[at] = static_cast<std::uint8_t>(random());
    }
    ConvertedModuleResult read = readConvertedModule(bytes);
    if (!read) {
      EXPECT_LE(read.fault.offset, bytes.size()) << read.fault.describe();
      continue;
    }
    ++accepted;
    const ConvertedModuleFile& file = *read.file;
    for (std::size_t i = 0; i < file.header().trackCount; ++i) {
      const TrackView track = file.track(i);
      ASSERT_LE(track.offset() + track.bytes().size(), bytes.size());
      for (const TrackRow& row : track.rows()) {
        EXPECT_TRUE(row.note == 0 || (row.note >= 24 && row.note <= 83));
        EXPECT_LE(row.instrument, 31);
        EXPECT_LE(row.effect, 15);
      }
    }
    for (std::size_t slot = 0; slot < WrittenSlots; ++slot) {
      const auto block = file.sampleBlock(slot);
      if (!block.empty()) {
        ASSERT_LE(static_cast<std::size_t>(block.data() - bytes.data()) + block.size(), bytes.size());
      }
    }
  }
  // Sample data and unchecked fields (pans, rates, volumes) may change freely.
  EXPECT_GT(accepted, 0u);
}

// A file on disk is read whole; the result owns its bytes and survives moves.
TEST_F(ConvertedFile, ReadsAFileAndOwnsItsBytes) {
  const fs::path path = fs::temp_directory_path() / ("tunepak-reader-" + std::to_string(std::random_device{}()) + ".tpk");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(good.size()));
  }
  ConvertedModuleResult read = readConvertedModuleFile(path.string().c_str());
  fs::remove(path);
  ASSERT_TRUE(read) << read.fault.describe();
  ConvertedModuleFile moved = std::move(*read.file);
  read.file.reset();
  EXPECT_EQ(Bytes(moved.bytes().begin(), moved.bytes().end()), good);
  EXPECT_EQ(moved.track(0).rows()[0], (TrackRow{1, 48, 12, 0x40}));
  const auto block = moved.sampleBlock(0);
  ASSERT_EQ(block.size(), 1016u);
  EXPECT_EQ(block[0], 1);
  EXPECT_EQ(block[999], static_cast<std::uint8_t>(1000));
}

TEST_F(ConvertedFile, MissingFileIsUnreadable) {
  const fs::path path = fs::temp_directory_path() / "tunepak-reader-no-such-dir" / "none.tpk";
  ConvertedModuleResult read = readConvertedModuleFile(path.string().c_str());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.fault.rule, FileRule::Unreadable);
  EXPECT_NE(read.fault.detail.find("none.tpk"), std::string::npos) << read.fault.detail;
}

}  // namespace
}  // namespace tunepak
