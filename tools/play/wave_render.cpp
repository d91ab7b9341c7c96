// Rendering the whole song into a WAV file, as fast as the machine goes.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include <tunepak/sound/mixer.h>
#include <tunepak/sound/wave_file.h>
#include <tunepak/player/sequencer.h>
#include "tools/play/play_tool.h"

namespace tunepak::play {

std::uint64_t waveFrames() { return std::uint64_t{songDurationBlocks()} * BlockFrames; }

std::string formatSongEvent(const SongEvent& event) {
  const char* type = event.type == SongEventType::Sync ? "sync" : event.type == SongEventType::End ? "end" : "restart";
  char line[96];
  if (event.type == SongEventType::Sync) {
    std::snprintf(line, sizeof line, "%llu %s %u %u %u %s %u", static_cast<unsigned long long>(event.songFrame), type,
                  unsigned{event.order}, unsigned{event.row}, unsigned{event.channel},
                  event.command == ExtendedSyncCommand ? "E8" : "8", unsigned{event.value});
  } else {
    std::snprintf(line, sizeof line, "%llu %s %u %u - - -", static_cast<unsigned long long>(event.songFrame), type,
                  unsigned{event.order}, unsigned{event.row});
  }
  return line;
}

bool renderSongToWave(std::FILE* out, std::uint64_t from,
                      const std::function<void(std::uint32_t, std::uint32_t)>& progress, std::FILE* events) {
  // The whole song's file holds its blocks, the last one silent from the
  // song's end on; a seek keeps what lies after it, silence included.
  const std::uint64_t wholeFrames = waveFrames();
  const std::uint64_t frames = wholeFrames - std::min(from, wholeFrames);
  discardSongEvents();
  startSong(false);
  if (from != 0) seekSong(std::min(from, wholeFrames));
  const auto header = waveFileHeader(static_cast<std::uint32_t>(frames * 2));
  bool written = std::fwrite(header.data(), 1, header.size(), out) == header.size();
  const auto total = static_cast<std::uint32_t>((frames + BlockFrames - 1) / BlockFrames);
  std::array<std::uint8_t, BlockBytes> block;
  for (std::uint32_t b = 0; b < total && written; ++b) {
    // The song ends inside the last block of the whole song (or at its end):
    // that block is silent from the song's end on.
    renderBlock(block.data(), static_cast<std::uint32_t>(block.size()));
    const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(BlockBytes, 2 * (frames - std::uint64_t{b} * BlockFrames)));
    written = std::fwrite(block.data(), 1, bytes, out) == bytes;
    for (SongEvent e; events != nullptr && pollSongEvent(e);) std::fprintf(events, "%s\n", formatSongEvent(e).c_str());
    if (progress) progress(b + 1, total);
  }
  // A song that ends at the end of its last block ends at the first frame of
  // the next, which is not rendered: the start of that block plays its end.
  // A seek past the end has ended the song already.
  if (events != nullptr && !songStatus().ended) playSongBlock();
  for (SongEvent e; events != nullptr && pollSongEvent(e);) std::fprintf(events, "%s\n", formatSongEvent(e).c_str());
  stopSong();
  return written && std::fflush(out) == 0;
}

}  // namespace tunepak::play
