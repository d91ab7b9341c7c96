// Writes the song that the SDL host's check plays: two patterns at speed 3,
// a looped bass and lead and two one-shot drums, and sync commands for a
// game to follow: 8xx on the beats (its value the beat), E8x where the lead
// comes in.
//
// Usage: make_check_song OUT.mod
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tests/support/mod_builder.h"

using tunepak::testing::ModBuilder;
using tunepak::testing::ModCell;
using tunepak::testing::ModSample;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: make_check_song OUT.mod\n");
    return 2;
  }
  std::vector<std::int8_t> square(128), saw(256), kick(1200), hat(400);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = i < 64 ? 60 : -60;
  for (std::size_t i = 0; i < saw.size(); ++i) saw[i] = static_cast<std::int8_t>(static_cast<int>(i) - 128);
  for (std::size_t i = 0; i < kick.size(); ++i) kick[i] = static_cast<std::int8_t>((i / (4 + i / 100)) % 2 == 0 ? 100 - i / 12 : i / 12 - 100);
  for (std::size_t i = 0; i < hat.size(); ++i) hat[i] = static_cast<std::int8_t>((i * 7919 % 127) - 63);
  ModBuilder mod;
  mod.orders({0, 1, 0, 1});
  mod.sample(0, ModSample{square, 0, 48, 0, 64, {}});
  mod.sample(1, ModSample{saw, 0, 40, 0, 128, {}});
  mod.sample(2, ModSample{kick, 0, 64, 0, 1, {}});
  mod.sample(3, ModSample{hat, 0, 40, 0, 1, {}});
  const std::uint16_t bass[] = {428, 428, 381, 339};
  for (int p = 0; p < 2; ++p) {
    for (int row = 0; row < 64; row += 4) {
      mod.cell(p, row, 0, ModCell{1, bass[(row / 16 + p) % 4]});
      mod.cell(p, row, 2, ModCell{static_cast<std::uint8_t>(row % 8 == 0 ? 3 : 4), 428, 0x8,
                                  static_cast<std::uint8_t>(row / 4)});
    }
    if (p == 1) {
      mod.cell(p, 16, 1, ModCell{2, 214, 0xE, 0x81});
      mod.cell(p, 48, 1, ModCell{2, 190, 0xE, 0x82});
    }
  }
  mod.cell(0, 0, 3, ModCell{0, 0, 0xF, 3});
  const std::vector<std::uint8_t> bytes = mod.build();
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
    std::fprintf(stderr, "make_check_song: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
