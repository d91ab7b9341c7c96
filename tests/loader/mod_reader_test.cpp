// The MOD reader: recognition, the record and descriptors it fills, and the
// patterns it hands to the track encoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tunepak/base/last_error.h>
#include <tunepak/loader/load_sequence.h>
#include <tunepak/loader/mod_reader.h>
#include <tunepak/samples/sample_store.h>
#include "tests/support/global_state.h"
#include "tests/support/mod_builder.h"

namespace tunepak {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::ModBuilder;
using testing::ModCell;
using testing::ModSample;

// Each test starts from the state FreshState sets up, with the MOD handler then registered, so a
// stream goes through detection and loading as it would for a caller.
class ModReader : public testing::FreshState {
 protected:
  void SetUp() override {
    FreshState::SetUp();
    registerFormatHandler(&modFormatHandler());
  }
  // The stream dies on return, so its final position is copied to streamEnd first. That happens
  // for a failed load too, since failure comes back as a null record.
  std::unique_ptr<ModuleRecord> load(const Bytes& bytes) {
    MemoryInputStream stream(bytes);
    auto record = loadModuleStream(stream);
    streamEnd = stream.position();
    return record;
  }
  std::uint64_t streamEnd = 0;
};

Bytes trackBytes(const ModuleRecord& record, std::size_t index) {
  const TrackBlock& block = (*record.tracks)[index];
  return Bytes(block.data(), block.data() + block.size());
}

// In a record header the low five bits hold the record's length, header included, and the top
// three count repeats. 0xE1 is therefore a bare header repeated 7 times, or eight empty rows;
// eight of them cover the 64 rows, and 0x00 ends the track.
const Bytes EmptyTrack{0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0x00};

// The rejected cases include near misses in letter case and in the last character, so a match on
// part of the signature would show up here.
TEST_F(ModReader, RecognisesExactlyTheFiveSignatures) {
  struct Case {
    std::string signature;
    bool recognised;
  };
  const Case cases[] = {{"M.K.", true},  {"M!K!", true},  {"FLT4", true},  {"4CHN", true},
                        {"    ", true},  {"m.k.", false}, {"M.K ", false}, {"6CHN", false},
                        {"FLT8", false}, {"CD81", false}};
  for (const Case& c : cases) {
    auto record = load(ModBuilder().signature(c.signature).build());
    EXPECT_EQ(record != nullptr, c.recognised) << "'" << c.signature << "'";
    if (!c.recognised) {
      EXPECT_STREQ(lastError(), "Unknown module format.") << c.signature;
    }
  }
}

TEST_F(ModReader, AStreamShorterThanTheHeaderIsNotRecognised) {
  Bytes bytes = ModBuilder().build();
  // One byte short of the 1084-byte header, which cuts off the last character of the signature.
  bytes.resize(1083);
  EXPECT_EQ(load(bytes), nullptr);
  EXPECT_STREQ(lastError(), "Unknown module format.");
}

TEST_F(ModReader, FillsTheRecordFromTheHeader) {
  ModBuilder mod;
  // The highest order entry is 2, so patterns 0 to 2 exist: 3 patterns of 4 channels give 12
  // tracks.
  mod.orders({2, 0, 1}).songLength(3);
  auto record = load(mod.build());
  ASSERT_NE(record, nullptr) << lastError();
  EXPECT_EQ(record->channelCount, 4);
  EXPECT_EQ(record->initialSpeed, 6);
  EXPECT_EQ(record->initialTempo, 125);
  EXPECT_EQ(record->songLength, 3);
  EXPECT_EQ(record->orders[0], 2);
  EXPECT_EQ(record->orders[2], 1);
  EXPECT_EQ(record->patternCount, 3);
  EXPECT_EQ(record->trackCount, 12);
  EXPECT_EQ(record->sampleCount, 31);
  for (std::size_t i = 0; i < PanCount; ++i) EXPECT_EQ(record->channelPan[i], defaultChannelPan(i));
  ASSERT_EQ(record->tracks->size(), 12u);
  for (std::size_t t = 0; t < 12; ++t) EXPECT_EQ(trackBytes(*record, t), EmptyTrack);
}

// The pattern count is the highest of all 128 order entries plus one, wherever the song ends. An
// entry of 255 beyond a one-entry song still gives 256 patterns and 1024 tracks, so neither count
// fits in a byte.
TEST_F(ModReader, CountsPatternsFromEveryOrderEntry) {
  struct Case {
    const char* what;
    std::uint8_t songLength;
    std::uint8_t past;  // value of every entry from songLength on
    int patterns;
  };
  const Case cases[] = {{"all zeros", 1, 0, 1}, {"255 past the song length", 1, 255, 256}};
  for (const Case& c : cases) {
    ModBuilder mod;
    for (int i = c.songLength; i < 128; ++i) mod.order(i, c.past);
    mod.songLength(c.songLength).patternsWritten(1);  // the rest lie past the end of the file
    auto record = load(mod.build());
    ASSERT_NE(record, nullptr) << c.what;
    EXPECT_EQ(record->patternCount, c.patterns) << c.what;
    EXPECT_EQ(record->trackCount, 4 * c.patterns) << c.what;
  }
}

TEST_F(ModReader, StoresTheSongLengthByteUnchanged) {
  // 200 is more than the 128 order entries, and 0 means no entry at all. Both are stored as they
  // stand, so code that walks the orders can't take songLength as a valid bound.
  for (std::uint8_t length : {0, 128, 200}) {
    auto record = load(ModBuilder().songLength(length).build());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->songLength, length);
  }
}

TEST_F(ModReader, AHeaderOnlyModuleLoadsWithEveryCellFF) {
  Bytes bytes = ModBuilder().patternsWritten(0).build();
  ASSERT_EQ(bytes.size(), 1084u);
  auto record = load(bytes);
  ASSERT_NE(record, nullptr) << lastError();
  // FF FF FF FF: sample 31, period 4095 (note 24), effect 15 with parameter FF,
  // the same in every row: eight records of eight rows.
  Bytes expected;
  // Header E7 means length 7 repeated 7 times. The sample is stored less one (31 becomes 1E) and
  // the effect plus three (15 becomes 12), each value following its command byte where it has one.
  for (int i = 0; i < 8; ++i) expected.insert(expected.end(), {0xE7, 0x02, 0x1E, 0x01, 0x18, 0x12, 0xFF});
  expected.push_back(0);
  for (std::size_t t = 0; t < 4; ++t) EXPECT_EQ(trackBytes(*record, t), expected) << "track " << t;
}

// A handler that takes any stream and then loads it as MOD, to reach the
// reader's own checks past detection.
int acceptAnything() { return 1; }

TEST_F(ModReader, LoadReportsAHeaderCutShortAndAnUnknownSignature) {
  // The handler registered by SetUp has to go, so that the accept-all handler is the one that
  // takes the stream.
  resetFormatHandlers();
  FormatHandler& mod = modFormatHandler();
  FormatHandler eager{nullptr, " ", " ", mod.init, acceptAnything, mod.load, mod.cleanup};
  registerFormatHandler(&eager);

  Bytes cut = ModBuilder().build();
  cut.resize(1000);
  EXPECT_EQ(load(cut), nullptr);
  EXPECT_STREQ(lastError(), "Error loading mod data");

  EXPECT_EQ(load(ModBuilder().signature("m.k.").build()), nullptr);
  EXPECT_STREQ(lastError(), "Unknown module format");  // the reader's own text, no full stop
}

TEST_F(ModReader, ReadsEveryChannelOfEveryPatternInTrackOrder) {
  ModBuilder mod;
  mod.orders({0, 1});
  // Tracks are numbered pattern times 4 plus channel, so this cell lands in 1 * 4 + 1 = 5.
  mod.cell(1, 0, 1, ModCell{1, 428, 0xC, 0x20});  // pattern 1, channel 1: track 5
  mod.cell(0, 63, 3, ModCell{0, 0, 0xF, 0x06});   // pattern 0, channel 3, last row: track 3
  auto record = load(mod.build());
  ASSERT_NE(record, nullptr);
  Bytes track5 = trackBytes(*record, 5);
  // Length 7, sample 1 stored as 0, period 428 as note 48 (0x30), effect 12 as 12 + 3 = 0x0F, then
  // its parameter.
  EXPECT_EQ(Bytes(track5.begin(), track5.begin() + 7), (Bytes{0x07, 0x02, 0x00, 0x01, 0x30, 0x0F, 0x20}));
  Bytes track3 = trackBytes(*record, 3);
  // The 63 empty rows before the cell take seven full records (56 rows) and one of 7 rows, C1. The
  // last row is 03 12 06, and 00 closes the track.
  EXPECT_EQ(Bytes(track3.end() - 5, track3.end()), (Bytes{0xC1, 0x03, 0x12, 0x06, 0x00}));
  for (std::size_t t : {0, 1, 2, 4, 6, 7}) EXPECT_EQ(trackBytes(*record, t), EmptyTrack) << "track " << t;
}

// Header lengths and offsets count 16-bit words, while the descriptor counts bytes, so each value
// doubles. The loop end is start plus loop length, lowered to the sample length: words 100 and 50
// give 200 to 300, cut to 240. Flag 0x10 marks a loop and needs a loop length above one word.
// Finetune is the low four bits read as signed, so 0xF8 is -8.
TEST_F(ModReader, DescribesEverySampleFromItsHeader) {
  struct Case {
    const char* what;
    ModSample header;
    SampleDescriptor expected;  // slot as the load leaves it
  };
  auto sample = [](std::uint16_t words, std::uint8_t finetune, std::uint8_t volume, std::uint16_t loopStart,
                   std::uint16_t loopLength) {
    return ModSample{std::vector<std::int8_t>(2 * words, 1), finetune, volume, loopStart, loopLength, {}};
  };
  const Case cases[] = {
      {"no loop (0 words)", sample(10, 0, 64, 0, 0), {20, 0, 0, 0, 8363, 0x02, 0, 64}},
      {"no loop (1 word)", sample(10, 0, 64, 2, 1), {20, 4, 6, 0, 8363, 0x02, 0, 64}},
      {"loop of 2 words", sample(10, 0, 64, 2, 2), {20, 4, 8, 0, 8363, 0x12, 0, 64}},
      {"loop end lowered to the length", sample(120, 0, 64, 100, 50), {240, 200, 240, 0, 8363, 0x12, 0, 64}},
      {"finetune -8", sample(2, 0xF8, 64, 0, 0), {4, 0, 0, 0, 7895, 0x02, 0, 64}},
      {"finetune +7", sample(2, 0x07, 64, 0, 0), {4, 0, 0, 0, 8757, 0x02, 0, 64}},
      {"finetune -1", sample(2, 0x0F, 64, 0, 0), {4, 0, 0, 0, 8280, 0x02, 0, 64}},
      {"volume 255 kept", sample(2, 0, 255, 0, 0), {4, 0, 0, 0, 8363, 0x02, 0, 255}},
      // A loop that starts at or past the (lowered) loop end cannot play: not looped.
      {"loop starting past the length", sample(10, 0, 64, 0xFFFF, 4), {20, 131070, 20, 0, 8363, 0x02, 0, 64}},
      {"loop starting at the length", sample(10, 0, 64, 10, 4), {20, 20, 20, 0, 8363, 0x02, 0, 64}},
  };
  for (const Case& c : cases) {
    // Each case expects slot 0, so the store must be empty before every load.
    sampleStore().clear();
    ModBuilder mod;
    mod.sample(0, c.header);
    auto record = load(mod.build());
    ASSERT_NE(record, nullptr) << c.what;
    EXPECT_EQ(record->samples[0], c.expected) << c.what;
  }
}

TEST_F(ModReader, ASampleWithoutDataKeepsItsFlagsAndHasNoSlot) {
  ModBuilder mod;
  mod.sample(0, ModSample{{}, 0, 64, 3, 2, {}});  // length 0, loop of 2 words
  mod.sample(1, ModSample{std::vector<std::int8_t>(4, 7), 0, 64, 0, 0, {}});
  auto record = load(mod.build());
  ASSERT_NE(record, nullptr);
  // The loop start of 6 lies past the end, which is lowered to 0, yet flag 0x10 stays. The rule
  // that drops the flag for such a loop doesn't reach a sample without data.
  EXPECT_EQ(record->samples[0], (SampleDescriptor{0, 6, 0, 0, 8363, 0x12, NoSlot, 64}));
  // Slots go only to samples with data, so a descriptor's index and its slot can differ:
  // descriptor 1 gets slot 0 here.
  EXPECT_EQ(record->samples[1].slot, 0);
  for (std::size_t k = 2; k < DescriptorCount; ++k) EXPECT_EQ(record->samples[k].slot, NoSlot) << k;
}

TEST_F(ModReader, SampleDataFollowsThePatternsInDescriptorOrder) {
  ModBuilder mod;
  mod.orders({1});  // two patterns
  mod.sample(0, ModSample{{1, 2, 3, 4}, 0, 64, 0, 0, {}});
  mod.sample(2, ModSample{{-1, -2}, 0, 64, 0, 0, {}});
  Bytes bytes = mod.build();
  bytes.push_back(0x77);  // bytes after the last sample are not read
  auto record = load(bytes);
  ASSERT_NE(record, nullptr);
  // Header, two patterns of 1024 bytes, then 4 + 2 sample bytes. The position stops just before
  // the extra 0x77.
  EXPECT_EQ(streamEnd, 1084u + 2 * 1024 + 6);
  const SampleBlock* first = sampleStore().block(record->samples[0].slot);
  const SampleBlock* third = sampleStore().block(record->samples[2].slot);
  ASSERT_TRUE(first && third);
  EXPECT_EQ(Bytes(first->data(), first->data() + 4), (Bytes{1, 2, 3, 4}));
  // Signed samples keep their bit patterns: -1 and -2 are stored as FF and FE.
  EXPECT_EQ(Bytes(third->data(), third->data() + 2), (Bytes{0xFF, 0xFE}));
  EXPECT_EQ(record->samples[2].slot, 1);
}

TEST_F(ModReader, FailsWithTheEncodersErrorWhenATrackCannotBeMade) {
  ModBuilder mod;
  mod.orders({3});
  Bytes bytes = mod.build();
  // Nine allocations succeed and the tenth fails. That is the sixth track, channel 1 of pattern 1,
  // so the load breaks off with a partly filled table. The number follows the reader's exact order
  // of allocations and must change with it.
  failAllocationsAfter(1 + 1 + 1 + 1 + 5);  // encoder, header, table, pattern buffer, five tracks
  EXPECT_EQ(load(bytes), nullptr);
  EXPECT_STREQ(lastError(), "Error allocating memory");
  // The failed load must also release the five finished tracks, leaving no table in the shared
  // working record.
  EXPECT_EQ(workingRecord().tracks, nullptr);
}

}  // namespace
}  // namespace tunepak
