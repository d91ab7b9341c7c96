// A host that lives long: hundreds of conversions, inspections, failed
// conversions and song loads in one process, interleaved, while a song is
// loaded and plays. Each conversion gives the bytes the tunepak program
// writes for that module alone, each report the first one's, and after
// every round the sample store holds the loaded song's samples and nothing
// else, and the heap holds no more than it did.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <tunepak/base/heap.h>
#include <tunepak/samples/sample_store.h>
#include <tunepak/tunepak.h>
#include "tests/support/files.h"
#include "tests/support/global_state.h"
#include "tests/support/mod_builder.h"
#include "tests/support/run_tool.h"

namespace tunepak {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::ModBuilder;
using testing::ModCell;
using testing::ModSample;

std::vector<std::int8_t> wave(std::size_t length, int period, int seed) {
  std::vector<std::int8_t> data(length);
  for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::int8_t>((i * 7 + seed) % period * 100 / period - 50);
  return data;
}

// Modules that differ in what lands in the sample store: one sample, all 31
// (some looped), one large one, and one whose samples have gaps between them.
std::vector<Bytes> modules() {
  std::vector<Bytes> out;
  ModBuilder one;
  one.orders({0}).sample(0, ModSample{wave(600, 40, 1), 0, 64, 0, 1, {}});
  one.cell(0, 0, 0, ModCell{1, 428, 0, 0});
  out.push_back(one.build());

  ModBuilder all;
  all.orders({0, 1});
  for (int s = 0; s < 31; ++s) {
    const bool looped = s % 3 == 0;
    all.sample(s, ModSample{wave(64 + 32 * s, 16 + s, s), 0, 48, 0, static_cast<std::uint16_t>(looped ? 16 : 1), {}});
    all.cell(s % 2, s * 2, s % 4, ModCell{static_cast<std::uint8_t>(s + 1), 339, 0, 0});
  }
  out.push_back(all.build());

  ModBuilder large;
  large.orders({0}).sample(4, ModSample{wave(60000, 300, 3), 0, 64, 100, 2000, {}});
  large.cell(0, 0, 1, ModCell{5, 214, 0, 0});
  out.push_back(large.build());

  ModBuilder gaps;
  gaps.orders({0, 0});
  for (int s : {2, 9, 30}) gaps.sample(s, ModSample{wave(300, 50, s), 0, 40, 0, 1, {}});
  gaps.cell(0, 16, 2, ModCell{10, 428, 0xC, 20});
  out.push_back(gaps.build());
  return out;
}

std::size_t storedSamples() {
  std::size_t n = 0;
  for (std::size_t slot = 0; slot < SlotCount; ++slot) n += sampleStore().block(slot) != nullptr ? 1 : 0;
  return n;
}

std::size_t heapInUse() {
#if defined(__GLIBC__)
  return mallinfo2().uordblks;
#else
  return 0;
#endif
}

Bytes convert(const Bytes& mod, int& result) {
  std::uint8_t* file = nullptr;
  std::size_t size = 0;
  result = tp_convert(mod.data(), mod.size(), &file, &size);
  Bytes bytes(file, file + size);
  tp_free(file);
  return bytes;
}

std::string json(const Bytes& bytes) {
  char* text = nullptr;
  EXPECT_EQ(tp_inspect(bytes.data(), bytes.size(), "song", TP_REPORT_JSON, &text, nullptr), TP_OK);
  std::string out = text != nullptr ? text : "";
  tp_free(text);
  return out;
}

class LongLivedHost : public testing::FreshState {
 protected:
  void TearDown() override {
    tp_song_unload();
    FreshState::TearDown();
  }
};

TEST_F(LongLivedHost, EveryRoundGivesWhatTheModuleGivesAloneAndKeepsNothing) {
  const std::vector<Bytes> mods = modules();
  // What the program writes for each module, each in a process of its own.
  testing::ScratchDirectory scratch("tunepak-long-lived");
  std::vector<Bytes> alone;
  for (std::size_t m = 0; m < mods.size(); ++m) {
    const auto in = scratch / ("m" + std::to_string(m) + ".mod");
    const auto out = scratch / ("m" + std::to_string(m) + ".tpk");
    testing::writeFile(in, mods[m]);
    ASSERT_EQ(testing::runTool(TUNEPAK_TOOL, {in.string(), out.string()}).status, 0);
    alone.push_back(testing::readFile(out));
  }
  std::vector<std::string> reports;
  for (const Bytes& mod : mods) reports.push_back(json(mod));

  constexpr int Rounds = 300;
  constexpr std::size_t HeapSlack = 8 * 1024;
  std::size_t heapAfterWarmUp = 0;
  std::uint8_t block[TP_BLOCK_BYTES];
  for (int round = 0; round < Rounds; ++round) {
    const std::size_t m = static_cast<std::size_t>(round) % mods.size();
    SCOPED_TRACE("round " + std::to_string(round) + ", module " + std::to_string(m));
    // Now and then another song is loaded, and it plays on through the round.
    const std::size_t song = static_cast<std::size_t>(round / 7) % mods.size();
    if (round % 7 == 0) {
      ASSERT_EQ(tp_song_load(round % 2 ? alone[song].data() : mods[song].data(),
                             round % 2 ? alone[song].size() : mods[song].size()),
                TP_OK)
          << tp_error_message();
      ASSERT_EQ(tp_song_start(1), TP_OK);
    }
    ASSERT_EQ(tp_render(block, 1), 1);

    int result = 0;
    EXPECT_EQ(convert(mods[m], result), alone[m]);
    EXPECT_EQ(result, TP_OK);
    if (round % 5 == 1) {
      // A conversion that fails once the samples are in the store, and one
      // of what is no module.
      failAllocationsAfter(static_cast<long>(40 + round % 13));
      convert(mods[(m + 1) % mods.size()], result);
      failAllocationsAfter(-1);
      EXPECT_TRUE(result == TP_ERROR_NO_MEMORY || result == TP_OK) << tp_error_message();
      const Bytes noise(2000 + static_cast<std::size_t>(round), static_cast<std::uint8_t>(round));
      convert(noise, result);
      EXPECT_EQ(result, TP_ERROR_FORMAT);
    }
    if (round % 3 == 2) {
      EXPECT_EQ(json(mods[m]), reports[m]);
    }
    ASSERT_EQ(tp_render(block, 1), 1);

    // Only the loaded song's samples are left in the store: those whose
    // length (the first field of each 28-byte descriptor from byte 304 of
    // the converted file) is not 0.
    std::size_t songSamples = 0;
    for (std::size_t i = 0; i < 31; ++i) {
      const std::uint8_t* length = alone[song].data() + 304 + 28 * i;
      songSamples += (length[0] | length[1] | length[2] | length[3]) != 0 ? 1 : 0;
    }
    ASSERT_EQ(storedSamples(), songSamples);
    // Every 28 rounds the same song is loaded and the same module converted:
    // from the second time on, the heap holds what it held then, give or take
    // the chunks the allocator keeps at hand (a few KiB; a leak of a sample
    // or of a song's tracks a round would be tens of KiB by the end).
    if (round % 28 == 0 && round >= 56) {
      if (heapAfterWarmUp == 0) heapAfterWarmUp = heapInUse();
      EXPECT_LE(heapInUse(), heapAfterWarmUp + HeapSlack);
    }
  }
  tp_song_unload();
  EXPECT_EQ(storedSamples(), 0u);
}

}  // namespace
}  // namespace tunepak
