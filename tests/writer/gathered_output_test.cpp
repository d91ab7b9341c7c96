// Gathered output: whatever mix of small and large pieces goes in, the file
// holds exactly those bytes in that order, after what the stream held before.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "tests/support/files.h"
#include <tunepak/writer/gathered_output.h>

namespace tunepak {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::readFile;

// Pieces of the given sizes, each filled with its own byte pattern.
std::vector<Bytes> piecesOfSizes(const std::vector<std::size_t>& sizes) {
  std::vector<Bytes> pieces;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    Bytes piece(sizes[i]);
    for (std::size_t j = 0; j < piece.size(); ++j) piece[j] = static_cast<std::uint8_t>(i * 31 + j * 7);
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

TEST(GatheredOutput, WritesEveryPieceInOrderAfterWhatTheStreamHeld) {
  constexpr std::size_t Large = GatheredOutput::LargePiece;
  const std::vector<std::vector<std::size_t>> cases = {
      {},                                                   // nothing
      {5, 0, 7},                                            // small only, an empty piece among them
      {Large, 3, Large * 5 + 1, 0, 9, Large - 1, Large},    // small and large interleaved
      std::vector<std::size_t>(300, 4),                     // more pieces than one write takes
      std::vector<std::size_t>(100, Large),                 // more large pieces than one write takes
      std::vector<std::size_t>(70, Large - 1),              // small pieces overflowing the buffer
  };
  testing::ScratchDirectory scratch{"tunepak-gathered-output"};
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    const fs::path path = scratch.path() / ("out" + std::to_string(c));
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("head", file);  // still in the stream's buffer
    const std::vector<Bytes> pieces = piecesOfSizes(cases[c]);
    Bytes expected = {'h', 'e', 'a', 'd'};
    {
      GatheredOutput output(file);
      for (const Bytes& piece : pieces) {
        output.add(piece.data(), piece.size());
        expected.insert(expected.end(), piece.begin(), piece.end());
      }
      EXPECT_TRUE(output.flush());
    }
    ASSERT_EQ(std::fclose(file), 0);
    EXPECT_EQ(readFile(path), expected);
  }
}

#if !defined(_WIN32)
TEST(GatheredOutput, AFailedWriteIsReportedAndKept) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  std::FILE* file = std::fopen("/dev/full", "wb");
  ASSERT_NE(file, nullptr);
  const Bytes piece(GatheredOutput::LargePiece * 2, 1);
  GatheredOutput output(file);
  output.add(piece.data(), piece.size());
  EXPECT_FALSE(output.flush());
  output.add(piece.data(), 3);
  EXPECT_FALSE(output.flush());
  std::fclose(file);
}
#endif

}  // namespace
}  // namespace tunepak
