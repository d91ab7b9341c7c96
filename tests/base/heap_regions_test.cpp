// Blocks in the keep-until-exit mode of a process that loads one song: every
// block is zero-filled and has bytes of its own, whatever its size, however
// many there are (past what the regions hold), and whatever was freed before.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include <tunepak/base/heap.h>

namespace tunepak {
namespace {

// Fills each block with its own byte and checks that every block still
// holds its own byte only, so that no two blocks share a byte.
void expectBlocksOfTheirOwn(std::vector<ByteBlock>& blocks) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    for (std::uint8_t& byte : blocks[i].bytes()) byte = static_cast<std::uint8_t>(i + 1);
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    for (std::uint8_t byte : blocks[i].bytes()) {
      ASSERT_EQ(byte, static_cast<std::uint8_t>(i + 1)) << "block " << i << " of " << blocks[i].size() << " bytes";
    }
  }
}

bool allZero(const ByteBlock& block) {
  for (std::uint8_t byte : block.bytes()) {
    if (byte != 0) return false;
  }
  return true;
}

TEST(HeapRegions, EveryBlockIsZeroFilledAndHasBytesOfItsOwn) {
  keepBlocksUntilExit();
  // Small and large sizes in turn, zero-length ones among them, then more
  // small blocks than their region holds (16 MiB) and more large ones than
  // theirs (64 MiB), so that the last ones are allocations of their own.
  const std::vector<std::size_t> sizes = {0, 1, 0, 63, 64, 65, 64 * 1024 - 1, 64 * 1024, 131086, 0, 7};
  std::vector<ByteBlock> blocks;
  for (std::size_t size : sizes) blocks.push_back(ByteBlock::allocate(size));
  for (int i = 0; i < 300; ++i) blocks.push_back(ByteBlock::allocate(60 * 1024));
  for (int i = 0; i < 520; ++i) blocks.push_back(ByteBlock::allocate(131086));
  for (const ByteBlock& block : blocks) {
    ASSERT_TRUE(block);
    ASSERT_TRUE(allZero(block));
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    for (std::size_t j = i + 1; j < blocks.size() && j < i + 16; ++j) ASSERT_NE(blocks[i].data(), blocks[j].data());
  }
  expectBlocksOfTheirOwn(blocks);

  // A freed block's bytes are not handed out again: a new block is zero.
  blocks.erase(blocks.begin(), blocks.begin() + 4);
  ByteBlock fresh = ByteBlock::allocate(1);
  ByteBlock freshLarge = ByteBlock::allocate(131086);
  EXPECT_TRUE(allZero(fresh));
  EXPECT_TRUE(allZero(freshLarge));
}

}  // namespace
}  // namespace tunepak
