// Fuzz target for the sequencer: a file given to loadSong, then played.
//
// Input: an options byte, a budget byte, four seek bytes, then the file.
//   options bit 0: start looping;
//   options bit 1: the file is a MOD module, converted in memory as the tool
//                  converts it (so that every mutation of its cells is a
//                  track the reader accepts), else the bytes go to loadSong
//                  as they are;
//   options bit 2: stop after the blocks rendered, start again and require
//                  the first blocks to come out the same.
//   options bit 3: seek afterwards, and require what renders from a seek to
//                  be what the song rendered from its start gave from that
//                  frame on;
//   options bits 4-5: the song's passes less one (setSongPasses: 1 to 4),
//                  which its duration, its end and its seeks then count;
//   options bit 6: channels 2 and 4 muted (setHeardChannels);
//   budget: at most 16 + 4 x budget blocks are rendered from the start.
//   seek bytes: the kinds of up to four seeks, two bits each (0 a frame, 1
//                  seconds, 2 an order, 3 a frame far away); a 16-bit value
//                  they are drawn from; the number of seeks (bits 0-1, plus
//                  one) and of blocks rendered after each (bits 2-5, plus
//                  one).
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
//  - a seek to a frame at or past the end of a song that does not loop ends
//    it (silent from then on), any other plays on from exactly there: the
//    status shows the frame, and every byte rendered is the one the song's
//    render from its start has there; a seek to an order goes where
//    songOrderFrame says, and to one never played changes nothing;
//  - stopSong leaves the song stopped and its voices silent;
//  - unloadSong leaves no song and no slot taken.

#include <algorithm>
#include <concepts>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <tunepak/base/output_config.h>
#include <tunepak/player/sequencer.h>
#include <tunepak/samples/sample_store.h>
#include <tunepak/sound/mixer.h>
#include <tunepak/sound/voices.h>
#include <tunepak/writer/converted_module_reader.h>
#include <tunepak/writer/mod_conversion.h>

namespace {

using namespace tunepak;

constexpr std::uint8_t Silence = 128;
constexpr std::uint8_t OptionLoop = 1, OptionModule = 2, OptionRestart = 4, OptionSeek = 8, OptionMute = 64;
constexpr unsigned PassesShift = 4;
constexpr std::size_t HeaderBytes = 6;  // options, budget, four seek bytes
constexpr std::uint32_t RestartBlocks = 8;  // compared after a restart

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "sequencer fuzz target: %s\n", what.c_str());
  std::abort();
}

void require(bool condition, const char* what) {
  if (!condition) fail(what);
}

// The message is made only when the check fails: most checks run for every
// block.
template <typename Message>
  requires std::invocable<Message>
void require(bool condition, Message&& message) {
  if (!condition) fail(message());
}

std::size_t slotsTaken() {
  std::size_t taken = 0;
  for (std::size_t s = 0; s < SlotCount; ++s) taken += sampleStore().block(s) != nullptr;
  return taken;
}

// One block rendered into a buffer of exactly its size, so that an overrun
// is caught.
std::vector<std::uint8_t> render() {
  std::vector<std::uint8_t> block(BlockBytes);
  require(renderBlock(block.data(), BlockBytes) == BlockBytes, "renderBlock did not return 864");
  return block;
}

void checkStatus(const ConvertedModuleHeader& header, const SongStatus& s, const SongStatus& before) {
  const std::uint16_t length = std::min<std::uint16_t>(header.songLength, OrderCount);
  require(s.playing, "a started song is not playing");
  if (length > 0) {
    require(s.order < length, [&] { return "status order " + std::to_string(s.order) + " is past the song's end"; });
    require(s.pattern == header.orders[s.order], "status pattern is not the order's pattern");
  }
  require(s.row < TrackRows, [&] { return "status row " + std::to_string(s.row); });
  require(s.speed >= 1, "status speed 0");
  require(s.tempo >= 32, [&] { return "status tempo " + std::to_string(s.tempo); });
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

struct SeekBytes {
  std::uint8_t kinds = 0;
  std::uint16_t value = 0;
  std::uint8_t counts = 0;
};

enum class SeekKind { Frame, Seconds, Order, FarFrame };

// Seeks as `seeks` say and checks each against `reference`, the render of
// the song from its start (`complete`: up to past its end).
void checkSeeks(const ConvertedModuleHeader& header, bool loop, const SeekBytes& seeks,
                const std::vector<std::uint8_t>& reference, bool complete) {
  const std::uint64_t durationFrames = songDurationFrames();
  const std::uint64_t referenceFrames = reference.size() / (BlockBytes / BlockFrames);
  const int count = 1 + (seeks.counts & 3);
  const std::uint32_t blocksAfter = 1 + ((seeks.counts >> 2) & 15);
  if (loop) startSong(true);  // else the first seek starts the song without loop
  for (int i = 0; i < count; ++i) {
    const auto kind = static_cast<SeekKind>((seeks.kinds >> (2 * i)) & 3);
    const std::uint64_t drawn = (std::uint64_t{seeks.value} + 1) * (2654435761u * static_cast<unsigned>(i + 1) | 1);
    std::uint64_t frame = drawn % (referenceFrames + 4 * BlockFrames);
    SeekResult result;
    const SongStatus before = songStatus();
    std::string what;
    switch (kind) {
      case SeekKind::Frame:
        what = "seek to frame " + std::to_string(frame);
        result = seekSong(frame);
        break;
      case SeekKind::FarFrame:
        frame = std::uint64_t{seeks.value} << 4;
        what = "seek to frame " + std::to_string(frame);
        result = seekSong(frame);
        break;
      case SeekKind::Seconds:
        what = "seek to second " + std::to_string(static_cast<double>(frame) / MixFrameRate);
        result = seekSongSeconds(static_cast<double>(frame) / MixFrameRate);
        break;
      case SeekKind::Order: {
        const auto order = static_cast<std::uint8_t>(drawn % 130);
        what = "seek to order " + std::to_string(order);
        frame = songOrderFrame(order);
        result = seekSongToOrder(order);
        if (frame == NotPlayedFrame) {
          require(result == SeekResult::OrderNotPlayed, [&] { return what + ": an order never played was not refused"; });
          const SongStatus after = songStatus();
          require(after.frames == before.frames && after.order == before.order && after.row == before.row &&
                      after.playing == before.playing, [&] { return what + ": a refused seek changed the song"; });
          continue;
        }
        require(frame < durationFrames || (loop && frame == 0), [&] { return what + ": songOrderFrame lies past the end"; });
        break;
      }
    }
    const bool ends = !loop && frame >= durationFrames;
    require(result == (ends ? SeekResult::Ended : SeekResult::Playing), [&] { return what + ": wrong result"; });
    SongStatus s = songStatus();
    require(s.playing, [&] { return what + ": the song is not playing"; });
    require(s.ended == ends, [&] { return what + ": wrong end"; });
    require(s.frames == (ends ? durationFrames : frame), [&] { return what + ": status frames " + std::to_string(s.frames); });
    if (kind == SeekKind::Order && !ends) {
      require(s.order == static_cast<std::uint8_t>(drawn % 130), [&] { return what + ": the status shows order " + std::to_string(s.order); });
    }
    SongStatus previous = s;
    for (std::uint32_t b = 0; b < blocksAfter; ++b) {
      const std::vector<std::uint8_t> block = render();
      s = songStatus();
      checkStatus(header, s, previous);
      previous = s;
      const std::uint64_t from = frame + std::uint64_t{b} * BlockFrames;  // the block's first frame
      auto at = [&] { return what + ", block " + std::to_string(b) + " after it"; };
      if (ends) {
        require(silentFrom(block, 0), [&] { return at() + ": sound after the end"; });
        continue;
      }
      if (!s.ended) require(s.frames == from + BlockFrames, [&] { return at() + ": status frames " + std::to_string(s.frames); });
      // The frames the render from the start has, then those past the end.
      const std::size_t bytesPerFrame = BlockBytes / BlockFrames;
      const std::uint64_t known = std::min<std::uint64_t>(std::max(referenceFrames, from) - from, BlockFrames);
      const auto knownBytes = static_cast<std::ptrdiff_t>(known * bytesPerFrame);
      const auto expected = reference.begin() + static_cast<std::ptrdiff_t>(std::min(from, referenceFrames) * bytesPerFrame);
      const auto differs = std::mismatch(block.begin(), block.begin() + knownBytes, expected).first;
      require(differs == block.begin() + knownBytes, [&] {
        return at() + ": frame " + std::to_string(from + static_cast<std::uint64_t>(differs - block.begin()) / bytesPerFrame) +
               " differs from the render from the start";
      });
      if (complete) {
        const std::uint64_t end = std::max(durationFrames, from + known);
        require(silentFrom(block, end - from), [&] { return at() + ": sound after the end"; });
      }
    }
  }
  stopSong();
}

void play(const ConvertedModuleHeader& header, std::uint8_t options, std::uint32_t budget, const SeekBytes& seeks) {
  const bool loop = (options & OptionLoop) != 0;
  const std::uint32_t duration = songDurationBlocks();
  const std::uint64_t durationFrames = songDurationFrames();
  require(duration == (durationFrames + BlockFrames - 1) / BlockFrames,
          "songDurationBlocks is not songDurationFrames in whole blocks");
  startSong(loop);
  std::vector<std::vector<std::uint8_t>> first;
  std::vector<std::uint8_t> reference;  // every block, when seeks follow
  // Without looping, the song's whole duration and two blocks after it,
  // when the budget reaches that far.
  const bool toTheEnd = !loop && duration <= budget;
  const std::uint32_t blocks = toTheEnd ? duration + 2 : budget;
  SongStatus before = songStatus();
  for (std::uint32_t b = 0; b < blocks; ++b) {
    std::vector<std::uint8_t> block = render();
    const SongStatus s = songStatus();
    checkStatus(header, s, before);
    auto at = [&] { return "block " + std::to_string(b) + " of " + std::to_string(duration); };
    const std::uint64_t begun = std::uint64_t{b + 1} * BlockFrames;
    if (loop || b + 1 < duration || (b + 1 == duration && !s.ended)) {
      require(!s.ended, [&] { return loop ? std::string("a looping song ended") : "the song ended early, " + at(); });
      require(s.blocks == b + 1, [&] { return "status blocks " + std::to_string(s.blocks) + ", " + at(); });
      require(s.frames == begun, [&] { return "status frames " + std::to_string(s.frames) + ", " + at(); });
    } else {
      require(s.ended, [&] { return "the song plays past its duration, " + at(); });
      require(s.frames == durationFrames, [&] { return "status frames " + std::to_string(s.frames) + " at the end, " + at(); });
      require(silentFrom(block, durationFrames - std::min(durationFrames, begun - BlockFrames)), [&] { return "sound after the end of the song, " + at(); });
    }
    before = s;
    if ((options & OptionSeek) != 0) reference.insert(reference.end(), block.begin(), block.end());
    if (first.size() < RestartBlocks) first.push_back(std::move(block));
  }
  stopSong();
  require(!songStatus().playing, "a stopped song is playing");
  require(silentFrom(render(), 0), "a block after stopSong is not silent");
  if ((options & OptionRestart) != 0) {
    startSong(loop);
    for (std::size_t b = 0; b < first.size(); ++b) {
      require(render() == first[b], [&] { return "block " + std::to_string(b) + " differs after starting again"; });
    }
    stopSong();
  }
  if ((options & OptionSeek) != 0) checkSeeks(header, loop, seeks, reference, toTheEnd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < HeaderBytes) return 0;
  const std::uint8_t options = data[0];
  const std::uint32_t budget = 16 + 4u * data[1];
  const SeekBytes seeks{data[2], static_cast<std::uint16_t>(data[3] | data[4] << 8), data[5]};
  std::span<const std::uint8_t> input(data + HeaderBytes, size - HeaderBytes);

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

  setSongPasses(1 + (options >> PassesShift & 3u));
  setHeardChannels((options & OptionMute) != 0 ? 0b1010 : AllChannels);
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
    play(header, options, budget, seeks);
  }
  unloadSong();
  require(!songLoaded() && songDurationBlocks() == 0, "unloadSong left a song");
  require(slotsTaken() == 0, "unloadSong left SampleStore slots taken");
  setSongPasses(1);
  setHeardChannels(AllChannels);
  MixTickHook = &ignoreMixTick;
  sampleStore().clear();
  return 0;
}
