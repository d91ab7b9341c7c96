// A song that shows when every tick is heard: speed 1, so each row is one
// tick, and a short click on channel 0 (full left) on each of its 64 rows;
// the tempo set at row 0 and, optionally, changed at a later row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include <tunepak/sound/mixer.h>
#include "tests/support/mod_builder.h"

namespace tunepak::testing {

struct ClickTempo {
  std::uint32_t tempo = 125;        // from row 0
  std::uint32_t changeRow = 0;      // 0: no change
  std::uint32_t changedTempo = 0;   // from changeRow on
};

inline void PrintTo(const ClickTempo& t, std::ostream* os) {
  *os << "tempo " << t.tempo;
  if (t.changeRow != 0) *os << ", " << t.changedTempo << " from row " << t.changeRow;
}

inline constexpr std::uint32_t ClickRows = 64;

inline ModBuilder clickSong(const ClickTempo& t) {
  ModBuilder mod;
  mod.orders({0});
  // 16 samples at 8363 Hz: 41 frames of sound, shorter than the shortest tick (211 frames).
  mod.sample(0, ModSample{std::vector<std::int8_t>(16, 100), 0, 64, 0, 1, {}});
  for (std::uint32_t row = 0; row < ClickRows; ++row) mod.cell(0, static_cast<int>(row), 0, ModCell{1, 428});
  mod.cell(0, 0, 1, ModCell{0, 0, 0xF, 1});
  mod.cell(0, 0, 2, ModCell{0, 0, 0xF, static_cast<std::uint8_t>(t.tempo)});
  if (t.changeRow != 0) mod.cell(0, static_cast<int>(t.changeRow), 2, ModCell{0, 0, 0xF, static_cast<std::uint8_t>(t.changedTempo)});
  return mod;
}

// The frame of tick k from the exact time, 54000 / tempo frames a tick,
// rounded to the nearest frame (halves up), in integers.
inline std::uint64_t exactTickFrame(std::uint64_t k, const ClickTempo& t) {
  constexpr std::uint64_t Units = MixFrameRate * 5 / 2;  // frames x tempo per tick
  if (t.changeRow == 0 || k <= t.changeRow) return (2 * k * Units + t.tempo) / (2 * t.tempo);
  // changeRow / tempo + (k - changeRow) / changedTempo ticks' worth.
  const std::uint64_t numerator = Units * (t.changeRow * t.changedTempo + (k - t.changeRow) * t.tempo);
  const std::uint64_t denominator = std::uint64_t{t.tempo} * t.changedTempo;
  return (2 * numerator + denominator) / (2 * denominator);
}

// The frames at which sound begins on the left channel after silence: the
// first sounding frame of each click.
inline std::vector<std::uint64_t> clickOnsets(const std::vector<std::uint8_t>& pcm) {
  std::vector<std::uint64_t> onsets;
  bool sounding = false;
  for (std::size_t frame = 0; 2 * frame < pcm.size(); ++frame) {
    const bool now = pcm[2 * frame] != 128;
    if (now && !sounding) onsets.push_back(frame);
    sounding = now;
  }
  return onsets;
}

}  // namespace tunepak::testing
