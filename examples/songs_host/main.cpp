// A host with its songs built in. tunepak_add_songs (see CMakeLists.txt)
// converted each MOD at build time and compiled its converted module file
// into this program, so the songs load with no file around: each is played
// through once here, into memory, and its length and a checksum of its sound
// are printed.
//
//   songs_host        play the songs
//   songs_host DIR    also write each song's bytes to DIR/NAME.tpk, which are
//                     what `tunepak songs/NAME.mod` writes
#include <tunepak/player/sequencer.h>
#include <tunepak/sound/mixer.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "tunepak_songs.h"

namespace {

struct Song {
  const char* name;
  std::span<const std::uint8_t> bytes;
};

const Song songs[] = {
    {"demo", {tunepak_song_demo, tunepak_song_demo_size}},
    {"six-patterns", {tunepak_song_six_patterns, tunepak_song_six_patterns_size}},
};

bool writeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  for (const Song& song : songs) {
    std::string error;
    if (!tunepak::loadSong(song.bytes, error)) {
      std::fprintf(stderr, "songs_host: %s: %s\n", song.name, error.c_str());
      return 1;
    }
    // The whole song, block by block, folded into a checksum.
    tunepak::startSong(false);
    std::uint8_t block[tunepak::BlockBytes];
    std::uint32_t checksum = 0;
    for (std::uint32_t b = 0; b < tunepak::songDurationBlocks(); ++b) {
      tunepak::renderBlock(block, sizeof block);
      for (std::uint8_t byte : block) checksum = checksum * 31 + byte;
    }
    std::printf("%s: %zu bytes built in, %.2f s, sound checksum %08x\n", song.name, song.bytes.size(),
                static_cast<double>(tunepak::songDurationFrames()) / tunepak::MixFrameRate, checksum);
    tunepak::unloadSong();

    if (argc > 1 && !writeFile(std::string(argv[1]) + "/" + song.name + ".tpk", song.bytes)) {
      std::fprintf(stderr, "songs_host: cannot write %s/%s.tpk\n", argv[1], song.name);
      return 1;
    }
  }
  return 0;
}
