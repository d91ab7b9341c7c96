// Sample data conversion into signed 8-bit blocks, the guard, and the slots.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include <tunepak/base/last_error.h>
#include <tunepak/samples/sample_store.h>
#include "tests/support/files.h"
#include "tests/support/global_state.h"

namespace tunepak {
namespace {

using Bytes = std::vector<std::uint8_t>;

class SampleStoreTest : public testing::FreshState {
 protected:
  // Loads `input` as one sample and returns its whole block.
  Bytes load(const Bytes& input, std::uint32_t length, std::uint16_t flags, std::uint32_t loopStart = 0,
             std::uint32_t loopEnd = 0) {
    MemoryInputStream stream(input);
    std::uint16_t slot = loadSampleData(stream, length, loopStart, loopEnd, flags);
    EXPECT_NE(slot, LoadFailed) << lastError();
    const SampleBlock* block = sampleStore().block(slot);
    if (block == nullptr) return {};
    return Bytes(block->data(), block->data() + block->size());
  }
  static Bytes data(const Bytes& block, std::size_t length) { return Bytes(block.begin(), block.begin() + length); }
};

TEST_F(SampleStoreTest, ConvertsEveryInputFormToSigned8Bit) {
  struct Case {
    const char* what;
    Bytes input;
    std::uint32_t length;
    std::uint16_t flags;
    Bytes stored;
  };
  const Case cases[] = {
      {"unsigned 8-bit", {0x80, 0xFF, 0x00, 0x7F}, 4, 0, {0x00, 0x7F, 0x80, 0xFF}},
      {"signed 8-bit", {0x80, 0xFF, 0x00, 0x7F}, 4, FlagSigned, {0x80, 0xFF, 0x00, 0x7F}},
      {"signed delta 8-bit", {0x01, 0x01, 0xFE}, 3, FlagSigned | FlagDelta, {0x01, 0x02, 0x00}},
      {"unsigned delta 8-bit", {0x10, 0x10, 0x10}, 3, FlagDelta, {0x90, 0xA0, 0xB0}},
      {"signed 16-bit", {0x34, 0x12}, 1, Flag16Bit | FlagSigned, {0x12}},
      {"signed 16-bit swapped", {0x34, 0x12}, 1, Flag16Bit | FlagSigned | FlagSwapped, {0x34}},
      {"unsigned 16-bit", {0x00, 0x00, 0xFF, 0xFF}, 2, Flag16Bit, {0x80, 0x7F}},
      {"signed delta 16-bit", {0x00, 0x01, 0x00, 0x01}, 2, Flag16Bit | FlagSigned | FlagDelta, {0x01, 0x02}},
  };
  for (const Case& c : cases) {
    Bytes block = load(c.input, c.length, c.flags);
    ASSERT_EQ(block.size(), c.length + 16u) << c.what;
    EXPECT_EQ(data(block, c.length), c.stored) << c.what;
  }
}

TEST_F(SampleStoreTest, A16BitSampleConsumesTwoBytesPerSample) {
  Bytes input(30, 0x40);
  MemoryInputStream stream(input);
  std::uint16_t slot = loadSampleData(stream, 10, 0, 0, Flag16Bit | FlagSigned);
  EXPECT_EQ(stream.position(), 20u);
  EXPECT_EQ(sampleStore().block(slot)->size(), 26u);
}

TEST_F(SampleStoreTest, DeltaDecodingCarriesAcrossRunsAndPieces) {
  // 20000 samples of delta 3 span three pieces and many runs; the running sum
  // must not restart at any cut.
  const std::uint32_t length = 20000;
  Bytes input(length, 3);
  Bytes block = load(input, length, FlagSigned | FlagDelta);
  for (std::uint32_t i = 0; i < length; ++i) {
    ASSERT_EQ(block[i], static_cast<std::uint8_t>(3 * (i + 1))) << "sample " << i;
  }

  Bytes words(2 * length);
  for (std::uint32_t i = 0; i < length; ++i) words[2 * i + 1] = 1;  // 16-bit delta 0x0100
  Bytes wide = load(words, length, Flag16Bit | FlagSigned | FlagDelta);
  for (std::uint32_t i = 0; i < length; ++i) ASSERT_EQ(wide[i], static_cast<std::uint8_t>(i + 1)) << "sample " << i;
}

TEST_F(SampleStoreTest, WritesTheGuardByTheLoopFlags) {
  Bytes oneShot = load({0x10, 0x20, 0x30}, 3, FlagSigned);
  EXPECT_EQ(oneShot, (Bytes{0x10, 0x20, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  Bytes twelve(12);
  std::iota(twelve.begin(), twelve.end(), 1);
  Bytes forward = load(twelve, 12, FlagSigned | FlagLooped, 4, 8);
  ASSERT_EQ(forward.size(), 28u);
  for (int j = 0; j < 16; ++j) EXPECT_EQ(forward[8 + j], 5 + j % 4) << "guard byte " << j;
  for (int i = 24; i < 28; ++i) EXPECT_EQ(forward[i], 0) << "byte past the guard " << i;

  Bytes twenty(20);
  std::iota(twenty.begin(), twenty.end(), 1);
  Bytes pingPong = load(twenty, 20, FlagSigned | FlagLooped | FlagPingPong, 4, 20);
  for (int j = 0; j < 16; ++j) EXPECT_EQ(pingPong[20 + j], 20 - j) << "guard byte " << j;

  Bytes pingPongOnly = load(twenty, 20, FlagSigned | FlagPingPong, 4, 20);
  EXPECT_EQ(Bytes(pingPongOnly.begin() + 20, pingPongOnly.end()), Bytes(16, 0));
}

TEST_F(SampleStoreTest, LoopsWhoseGuardWouldLeaveTheBlockGetTheOneShotGuard) {
  Bytes twenty(20);
  std::iota(twenty.begin(), twenty.end(), 1);
  struct Case {
    const char* what;
    std::uint16_t flags;
    std::uint32_t loopStart, loopEnd;
  };
  const Case cases[] = {
      {"loop end past the length", FlagLooped, 4, 21},
      {"forward loop starting past the length", FlagLooped, 25, 20},
      {"ping-pong loop ending below 16", FlagLooped | FlagPingPong, 2, 15},
      {"huge bounds", FlagLooped, 0xFFFFFFF0u, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    Bytes block = load(twenty, 20, FlagSigned | c.flags, c.loopStart, c.loopEnd);
    ASSERT_EQ(block.size(), 36u) << c.what;
    EXPECT_EQ(data(block, 20), twenty) << c.what;
    EXPECT_EQ(Bytes(block.begin() + 20, block.end()), Bytes(16, 0)) << c.what;
  }
  // Inside the limits the guard is kept even for an odd loop: start past the end.
  Bytes odd = load(twenty, 20, FlagSigned | FlagLooped, 12, 8);
  for (int j = 0; j < 16; ++j) EXPECT_EQ(odd[8 + j], j < 8 ? 13 + j : 0) << "guard byte " << j;
}

TEST_F(SampleStoreTest, DataPastTheEndOfTheInputIsSilence) {
  // Fill the reader's buffer with a previous sample first: nothing of it may show.
  load(Bytes(64, 0x55), 64, FlagSigned);
  Bytes block = load({0x01, 0x02}, 8, FlagSigned);
  EXPECT_EQ(data(block, 8), (Bytes{0x01, 0x02, 0, 0, 0, 0, 0, 0}));
  Bytes unsignedBlock = load({0x90}, 4, 0);
  EXPECT_EQ(data(unsignedBlock, 4), (Bytes{0x10, 0x80, 0x80, 0x80}));  // 0 in the stored form
}

TEST_F(SampleStoreTest, TakesTheLowestFreeSlotAndFailsWhenAllAreTaken) {
  Bytes input(1, 0);
  for (int i = 0; i < 128; ++i) {
    MemoryInputStream stream(input);
    ASSERT_EQ(loadSampleData(stream, 1, 0, 0, FlagSigned), i);
  }
  MemoryInputStream stream(input);
  EXPECT_EQ(loadSampleData(stream, 1, 0, 0, FlagSigned), LoadFailed);
  EXPECT_STREQ(lastError(), "Too many samples");
  EXPECT_EQ(stream.position(), 0u);  // nothing read

  freeSample(2);
  freeSample(2);    // an empty slot stays empty
  freeSample(500);  // not a slot: nothing happens
  EXPECT_EQ(sampleStore().block(2), nullptr);
  MemoryInputStream again(input);
  EXPECT_EQ(loadSampleAndUpdate(again, 1, 0, 0, FlagSigned), 2);
}

TEST_F(SampleStoreTest, ABlockThatCannotBeAllocatedIsTooBig) {
  failAllocationsAfter(0);
  Bytes input(8, 1);
  MemoryInputStream stream(input);
  EXPECT_EQ(loadSampleData(stream, 8, 0, 0, FlagSigned), LoadFailed);
  EXPECT_STREQ(lastError(), "Samples too big");
  EXPECT_EQ(sampleStore().block(0), nullptr);
  EXPECT_EQ(stream.position(), 0u);
}

// A block appended to bytes in memory is the block the store would hold,
// every byte of it, whatever the data's form, its loop and how much of it
// the input holds; the stream is left where a load leaves it, from memory
// and from a file alike, and no slot is taken.
TEST_F(SampleStoreTest, AnAppendedBlockIsTheBlockTheStoreHolds) {
  Bytes input(300);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i * 37 + 5);
  struct Case {
    std::uint32_t length;
    std::uint16_t flags;
    std::uint32_t loopStart, loopEnd;
  };
  const Case cases[] = {
      {200, FlagSigned, 0, 0},
      {200, FlagSigned | FlagLooped, 20, 200},
      {200, FlagSigned | FlagLooped, 190, 196},              // loop shorter than the guard
      {200, FlagSigned | FlagLooped | FlagPingPong, 40, 120},
      {200, FlagSigned | FlagLooped, 4, 260},                 // an end past the length: no loop
      {280, FlagSigned | FlagDelta | FlagLooped, 0, 280},
      {200, 0, 0, 0},
      {400, FlagSigned | FlagLooped, 100, 400},               // the input ends at 300
      {100, Flag16Bit | FlagSigned | FlagDelta | FlagLooped, 10, 90},
      {200, Flag16Bit | FlagSwapped, 0, 0},                   // the input ends at 150 samples
      {0, FlagSigned, 0, 0},
  };
  testing::ScratchDirectory dir("tunepak-sample-append");
  testing::writeFile(dir / "input", input);
  for (const Case& c : cases) {
    MemoryInputStream memory(input);
    const Bytes stored = load(Bytes(input.begin() + 7, input.end()), c.length, c.flags, c.loopStart, c.loopEnd);
    std::unique_ptr<InputStream> file = openInputStream((dir / "input").string().c_str());
    ASSERT_NE(file, nullptr);
    for (InputStream* stream : {static_cast<InputStream*>(&memory), file.get()}) {
      stream->seek(7);
      Bytes out{0xAA, 0xBB};
      ASSERT_TRUE(appendSampleBlock(*stream, c.length, c.loopStart, c.loopEnd, c.flags, out));
      EXPECT_EQ(Bytes(out.begin(), out.begin() + 2), (Bytes{0xAA, 0xBB})) << c.length << " " << c.flags;
      EXPECT_EQ(Bytes(out.begin() + 2, out.end()), stored) << c.length << " " << c.flags;
      const std::size_t wanted = 7 + ((c.flags & Flag16Bit) != 0 ? 2 : 1) * std::size_t{c.length};
      Bytes rest(input.size());
      EXPECT_EQ(stream->read(rest.data(), rest.size()), input.size() - std::min(wanted, input.size()));
    }
    sampleStore().clear();
  }
  EXPECT_EQ(sampleStore().block(0), nullptr);
}

}  // namespace
}  // namespace tunepak
