/*
 * Composes a small module in memory from two computed waveforms and a grid of notes, and returns
 * the bytes ModBuilder makes of it.
 */
#include "tests/support/host_song.h"

#include "tests/support/mod_builder.h"

namespace tunepak::testing {

std::vector<std::uint8_t> hostSong(const char* title) {
  std::vector<std::int8_t> square, blip;
  for (int i = 0; i < 64; ++i) square.push_back(i % 16 < 8 ? 40 : -40);
  for (int i = 0; i < 400; ++i) blip.push_back(static_cast<std::int8_t>((i * 37 % 101) - 50));
  ModBuilder mod;
  mod.title(title).orders({0, 1, 0});
  mod.sample(0, ModSample{square, 0, 48, 0, 32, {}});
  mod.sample(1, ModSample{blip, 0, 64, 0, 1, {}});
  for (int row = 0; row < 64; row += 4) {
    mod.cell(0, row, 0, ModCell{1, static_cast<std::uint16_t>(row % 8 ? 428 : 339), 0, 0});
    mod.cell(1, row, 1, ModCell{2, 285, 0xC, static_cast<std::uint8_t>(row)});
  }
  // Speed 3 replaces the default 6 from here on, also when pattern 0 returns: 64 * 6 + 64 * 3 + 64
  // * 3 = 768 blocks.
  mod.cell(1, 0, 2, ModCell{0, 0, 0xF, 3});
  return mod.build();
}

}  // namespace tunepak::testing
