// Writes the demo module: three patterns of a short tune played in the order
// 0 1 2 1, with two looped instruments (a square bass and a saw lead) and two
// one-shot drums (a kick and a snare), all computed here.
//
// Usage: make_demo_module OUT.mod

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tests/support/mod_builder.h"

namespace {

using tunepak::testing::ModBuilder;
using tunepak::testing::ModCell;
using tunepak::testing::ModSample;

constexpr double Pi = 3.14159265358979323846;

std::vector<std::int8_t> squareWave(int period, int cycles) {
  std::vector<std::int8_t> out;
  for (int i = 0; i < period * cycles; ++i) out.push_back((i % period) < period / 2 ? 48 : -48);
  return out;
}

std::vector<std::int8_t> sawWave(int period, int cycles) {
  std::vector<std::int8_t> out;
  for (int i = 0; i < period * cycles; ++i) out.push_back(static_cast<std::int8_t>(-60 + 120 * (i % period) / period));
  return out;
}

std::vector<std::int8_t> kick(int length) {
  std::vector<std::int8_t> out;
  double phase = 0;
  for (int i = 0; i < length; ++i) {
    double t = static_cast<double>(i) / length;
    phase += 2 * Pi * (120.0 - 80.0 * t) / 8363.0;
    out.push_back(static_cast<std::int8_t>(std::lround(110.0 * (1.0 - t) * std::sin(phase))));
  }
  return out;
}

std::vector<std::int8_t> snare(int length) {
  std::vector<std::int8_t> out;
  std::uint32_t noise = 0x1234567;
  for (int i = 0; i < length; ++i) {
    noise = noise * 1664525u + 1013904223u;
    double envelope = 1.0 - static_cast<double>(i) / length;
    out.push_back(static_cast<std::int8_t>(static_cast<int>((noise >> 24) & 0xFF) - 128) * envelope * 0.8);
  }
  return out;
}

// Periods of the notes used, from the tracker's period table.
constexpr std::uint16_t C2 = 428, D2 = 381, E2 = 339, G2 = 285, A2 = 254, C3 = 214, E3 = 170, G3 = 143;
constexpr std::uint16_t C1 = 856, A0 = 1016, F1 = 640, G1 = 570;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_module OUT.mod\n");
    return 2;
  }
  ModBuilder mod;
  mod.title("tunepak demo");
  mod.orders({0, 1, 2, 1});
  mod.sample(0, ModSample{squareWave(32, 8), 0, 40, 0, 128, {}});   // looped bass
  mod.sample(1, ModSample{sawWave(64, 8), 0, 36, 64, 192, {}});    // looped lead, loop in the middle
  mod.sample(2, ModSample{kick(1600), 0, 64, 0, 1, {}});           // one-shot kick
  mod.sample(3, ModSample{snare(1200), 0x0F, 48, 0, 0, {}});       // one-shot snare, finetune -1

  const std::uint16_t bass[3][4] = {{C1, C1, A0, A0}, {F1, F1, G1, G1}, {C1, A0, F1, G1}};
  const std::uint16_t lead[3][8] = {{C2, E2, G2, C3, G2, E2, D2, E2},
                                    {A2, C3, E3, C3, G2, A2, G2, E2},
                                    {C3, E3, G3, E3, C3, G2, E2, C2}};
  for (int p = 0; p < 3; ++p) {
    for (int row = 0; row < 64; row += 16) mod.cell(p, row, 0, ModCell{1, bass[p][row / 16], 0, 0});
    for (int row = 0; row < 64; row += 8) {
      ModCell note{2, lead[p][row / 8], 0, 0};
      if (row % 16 == 8) note = ModCell{2, lead[p][row / 8], 4, 0x34};  // vibrato on the off-beats
      mod.cell(p, row, 1, note);
      mod.cell(p, row + 4, 1, ModCell{0, 0, 0xA, 0x02});                 // volume slide down
    }
    for (int row = 0; row < 64; row += 16) {
      mod.cell(p, row, 2, ModCell{3, C2, 0, 0});
      mod.cell(p, row + 8, 3, ModCell{4, C2, 0xC, 40});
    }
  }
  mod.cell(2, 63, 3, ModCell{4, C2, 0xD, 0});  // pattern break at the end of pattern 2

  std::vector<std::uint8_t> bytes = mod.build();
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
    std::fprintf(stderr, "make_demo_module: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
