/*
 * Finds the blocks of a rendering in a recording by a forward search, and works out a playing rate
 * from position reports. The search keeps one cursor, so a block counts only after the one found
 * before it, and a missing block leaves the cursor where it was.
 */
#include "tests/support/recording_match.h"

#include <algorithm>
#include <functional>

#include <tunepak/sound/mixer.h>

namespace tunepak::testing {

BlockMatch matchBlocks(const std::vector<std::uint8_t>& rendered, std::size_t count,
                       const std::vector<std::uint8_t>& recording) {
  BlockMatch match;
  match.expected = count;
  auto cursor = recording.begin();
  auto previousEnd = recording.end();  // end of the block found last, if it was the previous one
  std::size_t run = 0;
  for (std::size_t k = 0; k < count && (k + 1) * BlockBytes <= rendered.size(); ++k) {
    const auto first = rendered.begin() + static_cast<std::ptrdiff_t>(k * BlockBytes);
    const auto last = first + static_cast<std::ptrdiff_t>(BlockBytes);
    const auto at = std::search(cursor, recording.end(), std::boyer_moore_horspool_searcher(first, last));
    if (at == recording.end()) {
      // A missing block ends the run. If blocks 0, 1 and 3 are found and 2 is not, the result is 3
      // found, 2 runs, longest 2.
      previousEnd = recording.end();
      continue;
    }
    ++match.found;
    if (at == previousEnd) {
      ++run;
    } else {
      run = 1;
      ++match.runs;
    }
    match.longestRun = std::max(match.longestRun, run);
    cursor = at + static_cast<std::ptrdiff_t>(BlockBytes);
    previousEnd = cursor;
  }
  return match;
}

std::string describe(const BlockMatch& match) {
  return std::to_string(match.found) + " of " + std::to_string(match.expected) + " blocks found, in " +
         std::to_string(match.runs) + " runs, the longest " + std::to_string(match.longestRun) + " blocks";
}

double positionRate(const PositionReports& positions, double fromMs) {
  auto first = std::find_if(positions.begin(), positions.end(), [&](const auto& p) { return p.first >= fromMs; });
  if (first == positions.end() || first == positions.end() - 1) return 0;
  const auto& last = positions.back();
  // The byte counts are unsigned 32-bit, so the difference holds across one wrap: from 4294967000
  // to 704 is 1000 bytes.
  return (last.second - first->second) / ((last.first - first->first) / 1000.0);
}

}  // namespace tunepak::testing
