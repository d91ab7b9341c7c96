// Songs of random notes, samples and effects, for tests that play many
// different songs: the same seed gives the same songs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/mod_builder.h"

namespace tunepak::testing {

// Builds a song of one to five orders over at most three patterns, drawing every value from the
// caller's generator. The draws form one sequence, so adding, removing or moving a single one
// changes this song and those built after it from the same seed.
inline ModBuilder randomSong(std::mt19937& random) {
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  ModBuilder mod;
  std::vector<std::uint8_t> orders(1 + below(5));
  for (std::uint8_t& o : orders) o = static_cast<std::uint8_t>(below(3));
  mod.orders(orders);
  for (int s = 0; s < 4; ++s) {
    std::vector<std::int8_t> data(2 * (1 + below(600)));
    for (std::int8_t& v : data) v = static_cast<std::int8_t>(below(256) - 128);
    const std::uint16_t words = static_cast<std::uint16_t>(data.size() / 2);
    const std::uint16_t loopStart = static_cast<std::uint16_t>(below(words));
    // Half the samples get length 1, which in a MOD means no loop. The others may loop past their
    // end: with 100 words, a start of 90 and a length up to 110 are possible.
    const std::uint16_t loopLength = below(2) == 0 ? 1 : static_cast<std::uint16_t>(1 + below(words + 10));
    mod.sample(s, ModSample{data, static_cast<std::uint8_t>(below(16)), static_cast<std::uint8_t>(below(70)),
                            loopStart, loopLength, {}});
  }
  for (int p = 0; p <= *std::max_element(orders.begin(), orders.end()); ++p) {
    for (int row = 0; row < 64; ++row) {
      for (int c = 0; c < 4; ++c) {
        if (below(3) != 0) continue;
        ModCell cell;
        if (below(2) == 0) cell.sample = static_cast<std::uint8_t>(below(6));  // 5 and 6 have no data
        if (below(2) == 0) cell.period = static_cast<std::uint16_t>(below(2) == 0 ? 56 + below(1700) : 0);
        cell.effect = static_cast<std::uint8_t>(below(16));
        cell.param = static_cast<std::uint8_t>(below(256));
        // Jumps, breaks and stops rarely, so that songs play a while.
        const bool flow = cell.effect == 0xB || cell.effect == 0xD || cell.effect == 0xF;
        // Eleven of twelve flow effects become one of 0 to 0xA, keeping their parameter.
        if (flow && below(12) != 0) cell.effect = static_cast<std::uint8_t>(below(0xB));
        // Three of four speed-zero stops become tempo 125.
        if (cell.effect == 0xF && cell.param == 0 && below(4) != 0) cell.param = 0x7D;
        mod.cell(p, row, c, cell);
      }
    }
  }
  return mod;
}

}  // namespace tunepak::testing
