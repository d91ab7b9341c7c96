// Writes the module that the page's browser test opens besides the demo: six
// patterns in the order 0 1 2 1 3 4 2 5 and a ninth song position that the
// song jumps over, eight named instruments (looped and one-shot, with
// finetunes and volumes), the effects a song uses (arpeggio, slides, tone
// portamento, vibrato, volume slides and sets, pattern breaks and jumps,
// speed and tempo changes), and what conversion changes: a period between
// table entries and a loop that runs past its sample's end. With --long, a
// long song of the same patterns: 40 song positions, 24 instruments.
//
// Usage: make_page_module OUT.mod [--long]

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/mod_builder.h"

namespace {

using tunepak::testing::ModBuilder;
using tunepak::testing::ModCell;
using tunepak::testing::ModSample;

constexpr double Pi = 3.14159265358979323846;

std::vector<std::int8_t> wave(int length, double cycles, double (*shape)(double), double amplitude, double decay) {
  std::vector<std::int8_t> out;
  for (int i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / length;
    out.push_back(static_cast<std::int8_t>(std::lround(amplitude * std::exp(-decay * t) * shape(cycles * t))));
  }
  return out;
}

double sine(double x) { return std::sin(2 * Pi * x); }
double square(double x) { return x - std::floor(x) < 0.5 ? 1.0 : -1.0; }
double saw(double x) { return 2 * (x - std::floor(x)) - 1; }
double organ(double x) { return 0.6 * std::sin(2 * Pi * x) + 0.3 * std::sin(4 * Pi * x) + 0.1 * std::sin(6 * Pi * x); }
double noise(double x) {
  const auto n = static_cast<std::uint32_t>(x * 7919.0) * 2654435761u;
  return static_cast<double>(n >> 24) / 127.5 - 1.0;
}

// Periods of octaves 1 to 3 from the tracker's table.
constexpr std::uint16_t Periods[36] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                                       428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                                       214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};
std::uint16_t note(int octave, int semitone) { return Periods[(octave - 1) * 12 + semitone]; }

}  // namespace

int main(int argc, char** argv) {
  const bool longSong = argc == 3 && std::strcmp(argv[2], "--long") == 0;
  if (argc != 2 && !longSong) {
    std::fprintf(stderr, "usage: make_page_module OUT.mod [--long]\n");
    return 2;
  }
  ModBuilder mod;
  if (longSong) {
    mod.title("a long test song");
    const std::uint8_t passOrders[] = {0, 1, 2, 1, 3, 4, 2, 5};
    for (int position = 0; position < 40; ++position) mod.order(position, passOrders[position % 8]);
  } else {
    mod.title("six-pattern test");
    mod.orders({0, 1, 2, 1, 3, 4, 2, 5, 3});  // the last never reached
  }
  mod.sample(0, ModSample{wave(64, 2, square, 50, 0), 0, 44, 0, 32, {}});        // looped square bass
  mod.sample(1, ModSample{wave(128, 4, saw, 56, 0), 0x02, 38, 16, 48, {}});      // looped saw, finetune +2
  mod.sample(2, ModSample{wave(2400, 40, sine, 110, 6), 0, 64, 0, 1, {}});       // one-shot kick
  mod.sample(3, ModSample{wave(1800, 1800, noise, 90, 5), 0x0E, 52, 0, 0, {}});  // one-shot snare, finetune -2
  mod.sample(4, ModSample{wave(600, 600, noise, 40, 12), 0, 30, 0, 1, {}});      // one-shot hat
  mod.sample(5, ModSample{wave(256, 8, organ, 70, 0), 0, 48, 0, 128, {}});       // looped organ
  mod.sample(6, ModSample{wave(512, 16, sine, 80, 0), 0x07, 40, 128, 192, {}});  // loop runs past the end
  mod.sample(7, ModSample{wave(3000, 90, saw, 60, 3), 0x09, 36, 0, 1, {}});      // one-shot pluck, finetune -7
  const char* const names[] = {"square bass", "saw", "kick", "snare", "hat", "organ", "loop past end", "pluck"};
  for (int i = 0; i < 8; ++i) mod.sampleName(i, names[i]);
  if (longSong) {
    // Sixteen more, unplayed: softer and brighter copies of the eight.
    for (int i = 8; i < 24; ++i) {
      const int cycles = 2 + i;
      mod.sample(i, ModSample{wave(256 * (1 + i % 5), cycles, i % 2 ? saw : sine, 30 + 3 * i, i % 3), 0,
                              static_cast<std::uint8_t>(20 + 2 * i), 0, static_cast<std::uint16_t>(i % 2 ? 64 : 1), {}});
      mod.sampleName(i, std::string(names[i % 8]) + " " + std::to_string(i / 8 + 1));
    }
  }

  const int chords[6][3] = {{0, 4, 7}, {9, 0, 4}, {5, 9, 0}, {7, 11, 2}, {2, 5, 9}, {0, 4, 7}};
  for (int p = 0; p < 6; ++p) {
    const int root = chords[p][0];
    for (int row = 0; row < 64; ++row) {
      // Drums: kick on the beat, snare on the back beat, hats between.
      if (row % 8 == 0) mod.cell(p, row, 0, ModCell{3, note(2, 0), 0, 0});
      else if (row % 8 == 4) mod.cell(p, row, 0, ModCell{4, note(2, 2), 0xC, static_cast<std::uint8_t>(40 + row % 3 * 8)});
      else if (row % 2 == 0) mod.cell(p, row, 0, ModCell{5, note(3, 0), 0, 0});
      // Bass: root and fifth, with slides.
      if (row % 16 == 0) mod.cell(p, row, 1, ModCell{1, note(1, root), 0, 0});
      if (row % 16 == 8) mod.cell(p, row, 1, ModCell{1, note(1, (root + 7) % 12), 0x1, 2});
      if (row % 16 == 12) mod.cell(p, row, 1, ModCell{0, 0, 0xA, 0x02});
      // Chords as arpeggios on the organ.
      if (row % 32 == 0) mod.cell(p, row, 2, ModCell{6, note(2, root), 0, 0});
      if (row % 32 != 0 && row % 32 < 24) {
        mod.cell(p, row, 2, ModCell{0, 0, 0x0, static_cast<std::uint8_t>(((chords[p][1] - root + 12) % 12) << 4 |
                                                                       ((chords[p][2] - root + 12) % 12))});
      }
      if (row % 32 == 24) mod.cell(p, row, 2, ModCell{0, 0, 0xA, 0x04});
    }
    // A melody with tone portamento and vibrato on the lead.
    for (int step = 0; step < 8; ++step) {
      const int row = step * 8;
      const int semitone = chords[p][step % 3];
      const auto instrument = static_cast<std::uint8_t>(p % 2 == 0 ? 2 : 8);
      mod.cell(p, row, 3, ModCell{instrument, note(2 + step % 2, semitone), 0, 0});
      mod.cell(p, row + 2, 3, ModCell{0, note(2 + (step + 1) % 2, chords[p][(step + 1) % 3]), 0x3, 0x08});
      mod.cell(p, row + 4, 3, ModCell{0, 0, 0x4, 0x46});
      mod.cell(p, row + 6, 3, ModCell{0, 0, 0x2, 0x01});
    }
  }
  mod.cell(0, 0, 3, ModCell{2, note(2, 0), 0xF, 0x05});        // speed 5
  mod.cell(3, 0, 3, ModCell{7, 430, 0xF, 0x8C});                // tempo 140; 430 lies between table entries
  mod.cell(3, 1, 3, ModCell{7, 0, 0x0, 0});                     // the loop past the end, played
  mod.cell(4, 48, 1, ModCell{0, 0, 0xD, 0x16});                 // break to row 16 of the next pattern
  mod.cell(5, 32, 0, ModCell{0, 0, 0xF, 0x04});                 // speed 4 for the ending
  mod.cell(5, 60, 2, ModCell{0, 0, 0xC, 0x00});
  if (!longSong) mod.cell(5, 63, 1, ModCell{0, 0, 0xB, 0x00});  // back to the start: the song ends there

  const std::vector<std::uint8_t> bytes = mod.build();
  std::FILE* out = std::fopen(argv[1], "wb");
  const bool written = out != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (out == nullptr || std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "make_page_module: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
