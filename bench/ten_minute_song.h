// A song for the playback benchmarks: ten minutes and a quarter, 80 orders
// of four patterns at speed 6 and tempo 125 (7.68 s each), every channel
// sounding a looped sample, with vibrato, arpeggio, slides and a tempo
// change on the way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tunepak/player/sequencer.h>
#include <tunepak/writer/mod_conversion.h>
#include "tests/support/mod_builder.h"

namespace tunepak::bench {

// Converts the song and loads it into the sequencer (loadSong).
inline bool loadTenMinuteSong(std::string& error) {
  using testing::ModBuilder;
  using testing::ModCell;
  using testing::ModSample;
  ModBuilder mod;
  std::vector<std::uint8_t> orders;
  for (int o = 0; o < 80; ++o) orders.push_back(static_cast<std::uint8_t>(o % 4));
  mod.orders(orders);
  std::vector<std::int8_t> wave(4000);
  for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<std::int8_t>((i * 11) % 180 - 90);
  mod.sample(0, ModSample{wave, 0, 40, 1000, 32, {}});  // a 64-sample loop, passed many times a block
  mod.sample(1, ModSample{wave, 0, 50, 0, 2000, {}});
  const std::uint16_t notes[] = {428, 381, 340, 320, 285, 254, 226, 214};
  for (int p = 0; p < 4; ++p) {
    for (int row = 0; row < 64; row += 4) {
      for (int c = 0; c < 4; ++c) {
        const std::uint8_t effect = static_cast<std::uint8_t>((row / 4 + c) % 3 == 0 ? 0x4 : (row / 4 + c) % 3 == 1 ? 0x0 : 0x1);
        mod.cell(p, row, c, ModCell{static_cast<std::uint8_t>(1 + c % 2), notes[(row / 4 + c + p) % 8], effect, 0x23});
      }
    }
  }
  mod.cell(3, 32, 3, ModCell{0, 0, 0xF, 125});
  std::vector<std::uint8_t> converted;
  if (!convertModBytes(mod.build(), converted, error)) return false;
  return loadSong(converted, error);
}

}  // namespace tunepak::bench
