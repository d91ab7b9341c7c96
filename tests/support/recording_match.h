// Comparing what a real device played with what the mixer renders: where
// the blocks of a rendering turn up in a recording of the device's output,
// and how fast a device's played-byte position ran.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tunepak::testing {

// Where the blocks of a rendering turn up in a recording.
struct BlockMatch {
  std::size_t expected = 0;    // blocks looked for
  std::size_t found = 0;       // of them, found whole and in order
  std::size_t longestRun = 0;  // most blocks found back to back, each right after the previous
  std::size_t runs = 0;        // stretches of blocks back to back
};

// Looks for blocks 0 .. count - 1 of `rendered` in `recording`, each after
// the one found before it.
BlockMatch matchBlocks(const std::vector<std::uint8_t>& rendered, std::size_t count,
                       const std::vector<std::uint8_t>& recording);

// "F of E blocks found, in R runs, the longest L blocks".
std::string describe(const BlockMatch& match);

// A device's played-byte count against the steady clock: milliseconds, bytes.
using PositionReports = std::vector<std::pair<double, std::uint32_t>>;

// Played bytes per second between the first report at or after `fromMs` and
// the last; 0 with fewer than two such reports.
double positionRate(const PositionReports& positions, double fromMs);

}  // namespace tunepak::testing
