// Fuzz target for the sequencer: a file given to loadSong, then played.
//
// Input: an options byte, a budget byte, then the file.
//   options bit 0: start looping;
//   options bit 1: the file is a MOD module, converted in memory as the tool
//                  converts it (so that every mutation of its cells is a
//                  track the reader accepts), else the bytes go to loadSong
//                  as they are;
//   options bit 2: stop after the blocks rendered, start again and require
//                  the first blocks to come out the same.
//   budget: at most 16 + 4 x budget blocks are rendered.
//
// Whatever the file, nothing may read or write outside any buffer (ASan,
// UBSan), and:
//  - a refused file leaves an error, no song and no SampleStore slot taken;
//  - a loaded song takes one slot per sample with data;
//  - renderBlock renders 864 bytes and returns 864;
//  - songStatus stays within range: an order of the song with its pattern, a
//    row below 64, a speed of at least 1, a tempo of at least 32, the blocks
//    and frames played since the start, ticks that never go back;
//  - a song started without looping ends inside its last block
//    (songDurationBlocks, or at the start of the block after when its
//    duration is whole blocks), exactly at songDurationFrames: from that
//    frame on every byte rendered is silence; a looping song never ends;
//  - stopSong leaves the song stopped and its voices silent;
//  - unloadSong leaves no song and no slot taken.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/output_config.h"
#include "player/sequencer.h"
#include "samples/sample_store.h"
#include "sound/mixer.h"
#include "sound/voices.h"
#include "writer/converted_module_reader.h"
#include "writer/mod_conversion.h"

namespace {

using namespace tunepak;

constexpr std::uint8_t Silence = 128;
constexpr std::uint8_t OptionLoop = 1, OptionModule = 2, OptionRestart = 4;
constexpr std::uint32_t RestartBlocks = 8;  // compared after a restart

void require(bool condition, const std::string& what) {
  if (condition) return;
  std::fprintf(stderr, "sequencer fuzz target: %s\n", what.c_str());
  std::abort();
}

std::size_t slotsTaken() {
  std::size_t taken = 0;
  for (std::size_t s = 0; s < SlotCount; ++s) taken += sampleStore().block(s) != nullptr;
  return taken;
}

// One block rendered into a buffer of exactly its size, so that an overrun
// is caught.
std::vector<std::uint8_t> render() {
  auto block = std::make_unique<std::uint8_t[]>(BlockBytes);
  require(renderBlock(block.get(), BlockBytes) == BlockBytes, "renderBlock did not return 864");
  return std::vector<std::uint8_t>(block.get(), block.get() + BlockBytes);
}

void checkStatus(const ConvertedModuleHeader& header, const SongStatus& s, const SongStatus& before) {
  const std::uint16_t length = std::min<std::uint16_t>(header.songLength, OrderCount);
  require(s.playing, "a started song is not playing");
  if (length > 0) {
    require(s.order < length, "status order " + std::to_string(s.order) + " is past the song's end");
    require(s.pattern == header.orders[s.order], "status pattern is not the order's pattern");
  }
  require(s.row < TrackRows, "status row " + std::to_string(s.row));
  require(s.speed >= 1, "status speed 0");
  require(s.tempo >= 32, "status tempo " + std::to_string(s.tempo));
  require(s.ticks >= before.ticks, "status ticks went back");
}

std::size_t samplesWithData(const ConvertedModuleHeader& header) {
  std::size_t count = 0;
  for (std::size_t d = 0; d < header.sampleCount; ++d) count += header.samples[d].length > 0;
  return count;
}

// True when every byte of `block` from frame `from` on is silence.
bool silentFrom(const std::vector<std::uint8_t>& block, std::uint64_t from) {
  const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(from, BlockFrames)) * (BlockBytes / BlockFrames);
  return std::all_of(block.begin() + static_cast<std::ptrdiff_t>(first), block.end(),
                     [](std::uint8_t b) { return b == Silence; });
}

void play(const ConvertedModuleHeader& header, std::uint8_t options, std::uint32_t budget) {
  const bool loop = (options & OptionLoop) != 0;
  const std::uint32_t duration = songDurationBlocks();
  const std::uint64_t durationFrames = songDurationFrames();
  require(duration == (durationFrames + BlockFrames - 1) / BlockFrames,
          "songDurationBlocks is not songDurationFrames in whole blocks");
  startSong(loop);
  std::vector<std::vector<std::uint8_t>> first;
  // Without looping, the song's whole duration and two blocks after it,
  // when the budget reaches that far.
  const bool toTheEnd = !loop && duration <= budget;
  const std::uint32_t blocks = toTheEnd ? duration + 2 : budget;
  SongStatus before = songStatus();
  for (std::uint32_t b = 0; b < blocks; ++b) {
    std::vector<std::uint8_t> block = render();
    const SongStatus s = songStatus();
    checkStatus(header, s, before);
    const std::string at = "block " + std::to_string(b) + " of " + std::to_string(duration);
    const std::uint64_t begun = std::uint64_t{b + 1} * BlockFrames;
    if (loop || b + 1 < duration || (b + 1 == duration && !s.ended)) {
      require(!s.ended, loop ? "a looping song ended" : "the song ended early, " + at);
      require(s.blocks == b + 1, "status blocks " + std::to_string(s.blocks) + ", " + at);
      require(s.frames == begun, "status frames " + std::to_string(s.frames) + ", " + at);
    } else {
      require(s.ended, "the song plays past its duration, " + at);
      require(s.frames == durationFrames, "status frames " + std::to_string(s.frames) + " at the end, " + at);
      require(silentFrom(block, durationFrames - std::min(durationFrames, begun - BlockFrames)),
              "sound after the end of the song, " + at);
    }
    before = s;
    if (first.size() < RestartBlocks) first.push_back(std::move(block));
  }
  stopSong();
  require(!songStatus().playing, "a stopped song is playing");
  require(silentFrom(render(), 0), "a block after stopSong is not silent");
  if ((options & OptionRestart) != 0) {
    startSong(loop);
    for (std::size_t b = 0; b < first.size(); ++b) {
      require(render() == first[b], "block " + std::to_string(b) + " differs after starting again");
    }
    stopSong();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t options = data[0];
  const std::uint32_t budget = 16 + 4u * data[1];
  std::span<const std::uint8_t> input(data + 2, size - 2);

  sampleStore().clear();
  voices.fill(Voice{});
  outputConfig() = OutputConfig{};
  MixTickHook = &ignoreMixTick;

  std::vector<std::uint8_t> converted;
  if ((options & OptionModule) != 0) {
    std::string conversionError;
    if (!convertModBytes(input, converted, conversionError)) return 0;
    require(slotsTaken() == 0, "converting the module left SampleStore slots taken");
    input = converted;
  }

  std::string error;
  const bool loaded = loadSong(input, error);
  const ConvertedModuleResult read = readConvertedModule(input);
  if (!loaded) {
    require(!error.empty(), "a refused file gave no error");
    require(!songLoaded() && songDurationBlocks() == 0, "a refused file left a song");
    require(slotsTaken() == 0, "a refused file left SampleStore slots taken");
  } else {
    require(static_cast<bool>(read), "loadSong took a file that the reader refuses");
    require(songLoaded(), "a loaded song is not there");
    const ConvertedModuleHeader& header = read.file->header();
    require(slotsTaken() == samplesWithData(header), "the song's samples do not take one slot each");
    play(header, options, budget);
  }
  unloadSong();
  require(!songLoaded() && songDurationBlocks() == 0, "unloadSong left a song");
  require(slotsTaken() == 0, "unloadSong left SampleStore slots taken");
  MixTickHook = &ignoreMixTick;
  sampleStore().clear();
  return 0;
}
