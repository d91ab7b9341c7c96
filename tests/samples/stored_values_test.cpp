// A looped sample whose loop ends well before its data does keeps every
// stored value after the guard: in the store, in the converted file and in
// what the mixer plays from the block. (The store used to zero them, so a
// host playing such a block one-shot, or from a begin past the guard, heard
// silence where the sample has sound.)
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <tunepak/base/input_stream.h>
#include <tunepak/loader/load_sequence.h>
#include <tunepak/loader/mod_reader.h>
#include <tunepak/samples/sample_store.h>
#include <tunepak/sound/mixer.h>
#include "tests/support/files.h"
#include "tests/support/global_state.h"
#include "tests/support/mod_builder.h"
#include <tunepak/writer/converted_module_reader.h>
#include <tunepak/writer/converted_module_writer.h>

namespace tunepak {
namespace {

using testing::Bytes;
using testing::ModBuilder;
using testing::ModCell;
using testing::ModSample;

class StoredValues : public testing::FreshState {};

TEST_F(StoredValues, ALoopEndingBeforeTheDataKeepsTheValuesAfterItsGuard) {
  // 64 samples 1..64, looped from 8 to 24: the guard covers 24..39, the
  // stored values 40..63 lie after it, and block bytes 64..79 no guard reaches.
  std::vector<std::int8_t> data(64);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::int8_t>(i + 1);
  ModBuilder mod;
  mod.cell(0, 0, 0, ModCell{1, 428, 0, 0});
  mod.sample(0, ModSample{data, 0, 64, 4, 8, {}});

  Bytes expected(64 + GuardSize, 0);
  for (std::size_t i = 0; i < 64; ++i) expected[i] = static_cast<std::uint8_t>(i + 1);
  for (std::size_t j = 0; j < GuardSize; ++j) expected[24 + j] = static_cast<std::uint8_t>(8 + j + 1);

  registerFormatHandler(&modFormatHandler());
  const Bytes module = mod.build();
  MemoryInputStream stream(module);
  auto record = loadModuleStream(stream);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->samples[0].slot, 0);
  const SampleBlock* stored = sampleStore().block(0);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(Bytes(stored->bytes().begin(), stored->bytes().end()), expected);

  const Bytes file = convertedModuleBytes(*record);
  ConvertedModuleResult read = readConvertedModule(file);
  ASSERT_TRUE(read) << read.fault.describe();
  std::span<const std::uint8_t> block = read.file->descriptorBlock(0);
  EXPECT_EQ(Bytes(block.begin(), block.end()), expected);

  // Played once from 0 to 64 at one sample per frame and gain 1, each frame's
  // left sum is the value read: the guard's values, then the stored ones.
  Voice voice{};
  voice.slot = 0;
  voice.end = 64;
  voice.step = static_cast<std::int32_t>(PositionOne);
  voice.leftGain = 1;
  voice.active = 1;
  MixBuffer buffer{};
  mixVoice(buffer, voice, 64);
  for (std::size_t j = 0; j < 64; ++j) EXPECT_EQ(buffer[0][j], expected[j]) << "frame " << j;
}

}  // namespace
}  // namespace tunepak
