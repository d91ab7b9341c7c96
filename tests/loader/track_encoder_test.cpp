// The TrackStream encoding of one channel of 64 MOD cells.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include <tunepak/base/last_error.h>
#include <tunepak/loader/load_sequence.h>
#include <tunepak/loader/track_encoder.h>
#include "tests/support/global_state.h"

namespace tunepak {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Cell = std::array<std::uint8_t, 4>;

class TrackEncoder : public testing::FreshState {
 protected:
  void SetUp() override {
    FreshState::SetUp();
    workingRecord().clear();
    workingRecord().channelCount = 1;
    ASSERT_EQ(openTrackEncoder(), 1);
  }
  void TearDown() override {
    closeTrackEncoder();
    FreshState::TearDown();
  }

  // Encodes 64 rows of one channel: `rows` first, empty cells after.
  Bytes encode(const std::vector<Cell>& rows) {
    std::vector<std::uint8_t> pattern(64 * 4, 0);
    for (std::size_t r = 0; r < rows.size(); ++r) std::copy(rows[r].begin(), rows[r].end(), pattern.begin() + 4 * r);
    TrackBlock block = encodeTrack(pattern.data());
    return Bytes(block.data(), block.data() + block.size());
  }
};

TEST_F(TrackEncoder, SixtyFourEmptyRowsAreEightFullRecords) {
  EXPECT_EQ(encode({}), (Bytes{0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0x00}));
}

TEST_F(TrackEncoder, EncodesTheWorkedExample) {
  Bytes expected{0x07, 0x02, 0x00, 0x01, 0x30, 0x0F, 0x40, 0x21, 0x23, 0x01,
                 0x30, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0x41, 0x00};
  EXPECT_EQ(encode({{0x01, 0xAC, 0x1C, 0x40}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0x01, 0xAC, 0, 0}, {0x01, 0xAC, 0, 0}}),
            expected);
}

TEST_F(TrackEncoder, EncodesSingleRowsCommandByCommand) {
  struct Case {
    Cell cell;
    Bytes firstRecord;
  };
  const Case cases[] = {
      {{0x00, 0xD6, 0x20, 0x37}, {0x07, 0x02, 0x01, 0x01, 0x3C, 0x03, 0x37}},  // sample 2, period 214, effect 0 param 37
      {{0x10, 0x00, 0x0F, 0x00}, {0x05, 0x02, 0x0F, 0x12, 0x00}},              // sample 16 from bit 4, effect 15 param 0
      {{0x00, 0x32, 0x00, 0x00}, {0x01}},                                      // period 50: no note
      {{0x07, 0xD0, 0x00, 0x00}, {0x03, 0x01, 0x18}},                          // period 2000: note 24
      {{0xF0, 0x00, 0xF0, 0x00}, {0x03, 0x02, 0x1E}},                          // sample 31; bits 5-7 of byte 0 ignored
      {{0xE0, 0x00, 0x00, 0x00}, {0x01}},                                      // bits 5-7 alone: nothing
      {{0x00, 0x00, 0x00, 0x00}, {0x01}},
  };
  for (const Case& c : cases) {
    Bytes track = encode({c.cell, {0x00, 0x00, 0x00, 0x99}});  // a different next row ends the record
    Bytes first(track.begin(), track.begin() + c.firstRecord.size());
    EXPECT_EQ(first, c.firstRecord) << "cell " << int(c.cell[0]) << " " << int(c.cell[1]) << " " << int(c.cell[2])
                                    << " " << int(c.cell[3]);
  }
}

TEST_F(TrackEncoder, MapsPeriodsToTheNoteOfTheFirstEntryNotAboveThem) {
  struct Case {
    std::uint16_t period;
    std::uint8_t note;  // 0: no note
  };
  const Case cases[] = {{0, 0},    {4095, 24}, {2000, 24}, {1712, 24}, {1711, 25}, {430, 48},
                        {428, 48}, {427, 49},  {60, 82},   {56, 83},   {55, 0},    {1, 0}};
  for (const Case& c : cases) EXPECT_EQ(periodToNote(c.period), c.note) << "period " << c.period;
}

TEST_F(TrackEncoder, FoldsAtMostEightRowsIntoOneRecord) {
  std::vector<Cell> rows(9, Cell{0x01, 0xAC, 0x00, 0x00});
  Bytes track = encode(rows);
  // Rows 0-7 in one record (repeat 7), the ninth in its own, then 55 empty rows.
  Bytes expected{0xE3, 0x01, 0x30, 0x03, 0x01, 0x30, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xC1, 0x00};
  EXPECT_EQ(track, expected);
}

TEST_F(TrackEncoder, RowsOfAnotherLengthNeverFoldEvenWithTheSamePrefix) {
  Bytes track = encode({{0x01, 0xAC, 0x00, 0x00}, {0x01, 0xAC, 0x01, 0x05}, {0x01, 0xAC, 0x00, 0x00}});
  Bytes expected{0x03, 0x01, 0x30, 0x05, 0x01, 0x30, 0x04, 0x05, 0x03, 0x01, 0x30,
                 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0x81, 0x00};
  EXPECT_EQ(track, expected);
}

TEST_F(TrackEncoder, ReadsItsChannelInPlaceWithTheRowStride) {
  workingRecord().channelCount = 4;
  std::vector<std::uint8_t> pattern(64 * 16, 0);
  for (int row = 0; row < 64; ++row) {
    pattern[row * 16 + 8 + 3] = static_cast<std::uint8_t>(row);  // channel 2: effect 0, parameter = row
    pattern[row * 16 + 4 + 1] = 0xFF;                            // channel 1: noise
  }
  TrackBlock block = encodeTrack(pattern.data() + 8);
  ASSERT_TRUE(block);
  // Row 0 has parameter 0 (an empty record); every later row is 03 row.
  EXPECT_EQ(block.size(), 1u + 63 * 3 + 1);
  EXPECT_EQ(block.data()[0], 0x01);
  EXPECT_EQ(block.data()[1], 0x03);
  EXPECT_EQ(block.data()[3], 0x01);
  EXPECT_EQ(block.data()[block.size() - 2], 63);
  EXPECT_EQ(block.data()[block.size() - 1], 0);
}

// Every row different and seven bytes long: the largest stream, 449 bytes,
// which makes the work buffer grow three times.
std::vector<Cell> longestTrack() {
  std::vector<Cell> rows;
  for (int r = 0; r < 64; ++r) rows.push_back({0x01, 0xAC, 0x1C, static_cast<std::uint8_t>(r + 1)});
  return rows;
}

TEST_F(TrackEncoder, TheLongestTrackKeepsEveryRow) {
  Bytes track = encode(longestTrack());
  ASSERT_EQ(track.size(), 449u);
  for (int r = 0; r < 64; ++r) EXPECT_EQ(track[7 * r + 6], r + 1) << "row " << r;
  EXPECT_EQ(track.back(), 0);
}

TEST_F(TrackEncoder, AWorkBufferThatCannotGrowFailsTheTrack) {
  failAllocationsAfter(0);
  std::vector<std::uint8_t> pattern(64 * 4);
  for (int r = 0; r < 64; ++r) {
    Cell c{0x01, 0xAC, 0x1C, static_cast<std::uint8_t>(r + 1)};
    std::copy(c.begin(), c.end(), pattern.begin() + 4 * r);
  }
  EXPECT_FALSE(encodeTrack(pattern.data()));
  EXPECT_STREQ(lastError(), "Error allocating memory");
  failAllocationsAfter(-1);
  // The encoder is still usable afterwards.
  EXPECT_EQ(encode(longestTrack()).size(), 449u);
}

TEST_F(TrackEncoder, ATrackBlockThatCannotBeAllocatedFailsTheTrack) {
  failAllocationsAfter(0);
  std::vector<std::uint8_t> pattern(64 * 4, 0);
  EXPECT_FALSE(encodeTrack(pattern.data()));
  EXPECT_STREQ(lastError(), "Error allocating memory");
}

// The row-by-row rule written out plainly, byte by byte: each row's pairs
// appended after the header reserved for it, then folded into the last
// record or closed as a record of its own. `growths` counts the work
// buffer's growths from `capacity` by the rule (128 more whenever an
// appended byte leaves fewer than 16 free).
struct RowByRowEncoder {
  std::uint32_t capacity = 128;
  int growths = 0;

  Bytes encode(const std::uint8_t* firstCell, std::size_t rowStride) {
    Bytes out{0};
    std::size_t rowHeader = 0, lastHeader = 0;
    const auto append = [&](std::uint8_t byte) {
      out.push_back(byte);
      if (out.size() > capacity - 16) {
        capacity += 128;
        ++growths;
      }
    };
    for (int row = 0; row < 64; ++row) {
      const std::uint8_t* c = firstCell + row * rowStride;
      const int sample = (c[0] & 0x10) | c[2] >> 4;
      const std::uint8_t note = periodToNote(static_cast<std::uint16_t>((c[0] & 0x0F) << 8 | c[1]));
      if (sample != 0) append(2), append(static_cast<std::uint8_t>(sample - 1));
      if (note != 0) append(1), append(note);
      if ((c[2] & 0x0F) != 0 || c[3] != 0) append(static_cast<std::uint8_t>(3 + (c[2] & 0x0F))), append(c[3]);
      const std::size_t length = out.size() - rowHeader;
      const std::uint8_t last = out[lastHeader];
      if (last >> 5 < 7 && (last & 0x1F) == length &&
          std::equal(out.begin() + lastHeader + 1, out.begin() + lastHeader + length, out.begin() + rowHeader + 1)) {
        out[lastHeader] = static_cast<std::uint8_t>(last + 32);
        out.resize(rowHeader + 1);
      } else {
        out[rowHeader] = static_cast<std::uint8_t>(length);
        lastHeader = rowHeader;
        rowHeader = out.size();
        out.push_back(0);
      }
    }
    out[rowHeader] = 0;
    return out;
  }
};

// Patterns of `channels` channels that meet every path: cells of any bits,
// and cells from a few values so that rows repeat in runs of every length.
std::vector<std::uint8_t> randomPattern(std::mt19937& random, int channels, int kind) {
  std::vector<std::uint8_t> pattern(64 * 4 * std::size_t(channels));
  const std::array<std::uint32_t, 6> few = {0, 0, 0x01AC0000, 0x01AC1C40, 0x00000099, static_cast<std::uint32_t>(random())};
  for (std::size_t at = 0; at < pattern.size(); at += 4) {
    std::uint32_t cell = random();
    if (kind == 1) cell = few[random() % few.size()];
    if (kind == 2 && at >= 4 * std::size_t(channels) && random() % 8 != 0) {
      for (int b = 0; b < 4; ++b) pattern[at + b] = pattern[at + b - 4 * channels];  // the row before
      continue;
    }
    if (kind == 3) cell &= random() % 2 != 0 ? 0x1FFF0000u : 0x0000FFFFu;  // instrument and effect, or note
    for (int b = 0; b < 4; ++b) pattern[at + b] = static_cast<std::uint8_t>(cell >> (8 * b));
  }
  return pattern;
}

// Every path the processor runs, the one chosen at start last.
std::vector<TrackEncoderPath> pathsToTry() {
  const TrackEncoderPath chosen = trackEncoderPath();
  std::vector<TrackEncoderPath> paths;
  for (TrackEncoderPath path : {TrackEncoderPath::FourLanes, TrackEncoderPath::Sse2, TrackEncoderPath::Avx2}) {
    if (path != chosen && useTrackEncoderPath(path)) paths.push_back(path);
  }
  paths.push_back(chosen);
  return paths;
}

// Every path encodes every pattern of 4, 1 and 6 channels as the row-by-row
// rule does, together (encodePattern) and channel by channel (encodeTrack).
TEST_F(TrackEncoder, EncodesEveryPatternAsTheRowByRowRuleOnEveryPath) {
  for (TrackEncoderPath path : pathsToTry()) {
    ASSERT_TRUE(useTrackEncoderPath(path));
    SCOPED_TRACE(trackEncoderPathName(path));
    std::mt19937 random(26);
    for (int channels : {4, 1, 6}) {
      workingRecord().channelCount = static_cast<std::uint8_t>(channels);
      const std::size_t rowStride = 4 * std::size_t(channels);
      for (int round = 0; round < 400; ++round) {
        const std::vector<std::uint8_t> pattern = randomPattern(random, channels, round % 4);
        std::vector<TrackBlock> tracks(static_cast<std::size_t>(channels));
        ASSERT_TRUE(encodePattern(pattern.data(), tracks.data()));
        for (int k = 0; k < channels; ++k) {
          SCOPED_TRACE(::testing::Message() << channels << " channels, round " << round << ", channel " << k);
          const Bytes expected = RowByRowEncoder{}.encode(pattern.data() + 4 * k, rowStride);
          const TrackBlock alone = encodeTrack(pattern.data() + 4 * k);
          ASSERT_EQ(Bytes(tracks[k].data(), tracks[k].data() + tracks[k].size()), expected);
          ASSERT_EQ(Bytes(alone.data(), alone.data() + alone.size()), expected);
        }
      }
    }
  }
}

// The work buffer grows exactly where the row-by-row rule grows it, each
// growth one allocation: a track that needs g growths from a fresh encoder
// is made with g + 1 allocations (the growths and its block) and fails with
// g. A row that repeats its record counts its bytes after that record's.
TEST_F(TrackEncoder, TheWorkBufferGrowsAsTheRowByRowRuleGrowsIt) {
  std::mt19937 random(4);
  std::vector<std::vector<std::uint8_t>> patterns;
  for (int i = 0; i < 60; ++i) patterns.push_back(randomPattern(random, 4, i % 4));
  // 16 seven-byte rows and a repeat of the last end at 112 bytes, its repeat
  // reaching past them: the repeat makes the buffer grow.
  std::vector<std::uint8_t> repeatGrows(64 * 16, 0);
  for (int r = 0; r < 17; ++r) {
    const Cell c{0x01, 0xAC, 0x1C, static_cast<std::uint8_t>(std::min(r, 15) + 1)};
    std::copy(c.begin(), c.end(), repeatGrows.begin() + 16 * r);
  }
  patterns.push_back(repeatGrows);
  workingRecord().channelCount = 4;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    RowByRowEncoder reference;
    for (int k = 0; k < 4; ++k) reference.encode(patterns[i].data() + 4 * k, 16);
    const long allocations = reference.growths + 4;  // and the four blocks
    for (long allowed : {allocations - 1, allocations}) {
      closeTrackEncoder();
      ASSERT_EQ(openTrackEncoder(), 1);
      failAllocationsAfter(allowed);
      TrackBlock tracks[4];
      EXPECT_EQ(encodePattern(patterns[i].data(), tracks), allowed == allocations)
          << "pattern " << i << ", " << reference.growths << " growths, " << allowed << " allocations";
      failAllocationsAfter(-1);
    }
  }
  RowByRowEncoder reference;
  reference.encode(repeatGrows.data(), 16);
  EXPECT_EQ(reference.growths, 1) << "the repeat alone makes it grow";
}

}  // namespace
}  // namespace tunepak
