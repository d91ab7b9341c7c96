// Prints the level of each of the song's four channels in every block of a
// MOD or converted file, played from its start through the library's C
// interface: one line a block, four numbers. The page's browser test holds
// its meters against these.
//
// Usage: print_levels FILE

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include <tunepak/tunepak.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: print_levels FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "print_levels: cannot open %s\n", argv[1]);
    return 1;
  }
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (tp_song_load(file.data(), file.size()) != TP_OK || tp_song_start(0) != TP_OK) {
    std::fprintf(stderr, "print_levels: %s: %s\n", argv[1], tp_error_message());
    return 1;
  }
  tp_levels_measure(1);
  std::vector<std::uint8_t> block(TP_BLOCK_BYTES);
  for (std::uint32_t b = tp_song_duration_blocks(); b > 0; --b) {
    std::uint16_t levels[TP_VOICES];
    if (tp_render(block.data(), 1) != 1 || tp_levels(levels) != TP_OK) return 1;
    std::printf("%u %u %u %u\n", levels[0], levels[1], levels[2], levels[3]);
  }
  return 0;
}
