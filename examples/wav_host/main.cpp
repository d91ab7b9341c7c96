// Plays a converted module file into a WAV file: the song from its start to
// its end, as the mixer renders it, 8-bit stereo at 21600 Hz.
//
//   wav_host SONG.tpk OUT.wav
#include <tunepak/player/sequencer.h>  // loadSong, startSong, songDurationBlocks
#include <tunepak/sound/mixer.h>       // renderBlock, BlockBytes, MixFrameRate
#include <tunepak/sound/wave_file.h>   // waveFileHeader

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wav_host SONG.tpk OUT.wav\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "wav_host: cannot open %s\n", argv[1]);
    return 1;
  }
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string error;
  if (!tunepak::loadSong(file, error)) {
    std::fprintf(stderr, "wav_host: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    std::fprintf(stderr, "wav_host: cannot open %s\n", argv[2]);
    return 1;
  }

  // Every block that holds the song; the last is silent from the song's end on.
  const std::uint32_t blocks = tunepak::songDurationBlocks();
  const auto header = tunepak::waveFileHeader(blocks * static_cast<std::uint32_t>(tunepak::BlockBytes));
  bool written = std::fwrite(header.data(), 1, header.size(), out) == header.size();
  tunepak::startSong(false);
  std::uint8_t block[tunepak::BlockBytes];
  for (std::uint32_t b = 0; b < blocks && written; ++b) {
    tunepak::renderBlock(block, sizeof block);
    written = std::fwrite(block, 1, sizeof block, out) == sizeof block;
  }
  const double seconds = static_cast<double>(tunepak::songDurationFrames()) / tunepak::MixFrameRate;
  tunepak::unloadSong();
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "wav_host: cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%s: %.2f s in %u blocks\n", argv[2], seconds, blocks);
  return 0;
}
