// The one sequencer of the process: the loaded song, its run through the
// voices, and the operations of sequencer.h. Everything is touched only under
// the render lock, which every rendered block holds from its MixTickHook call
// to its last byte.
#include <tunepak/player/sequencer.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <tunepak/base/input_stream.h>
#include <tunepak/base/last_error.h>
#include <tunepak/samples/sample_store.h>
#include <tunepak/base/output_config.h>
#include <tunepak/player/play_state.h>
#include <tunepak/sound/render_lock.h>
#include <tunepak/sound/voices.h>
#include <tunepak/sound/waveout/sound_driver.h>

namespace tunepak {

namespace {

using player::PlayState;
using player::Song;

inline constexpr std::uint8_t PlayedChannels = SequencerVoices;
inline constexpr std::uint8_t LowestTempo = 32;  // the lowest tempo an Fxx effect sets

struct Sequencer {
  std::unique_ptr<Song> song;
  std::uint32_t songRows = 0;        // rows the song enters from its start to its end
  std::uint64_t durationFrames = 0;  // frames from its start to its end
  std::array<std::uint64_t, OrderCount> orderFrames{};  // first entry of each order, or NotPlayedFrame
  std::optional<PlayState> run;      // while started
  SongStatus lastStatus;             // kept when the run stops
};

Sequencer& sequencer() {
  static Sequencer instance;
  return instance;
}

void freeSongSamples(Song& song) {
  for (player::SongSample& s : song.samples) {
    if (s.slot != NoSlot) soundDriver().freeSample(s.slot);
    s.slot = NoSlot;
  }
}

// The song of a checked file, its samples not yet loaded.
std::unique_ptr<Song> songOf(const ConvertedModuleFile& file) {
  const ConvertedModuleHeader& h = file.header();
  auto song = std::make_unique<Song>();
  song->songLength = std::min<std::uint16_t>(h.songLength, OrderCount);
  song->channelCount = h.channelCount;
  // Header values beyond what the effects can set are brought into range.
  song->initialSpeed = std::max<std::uint8_t>(h.initialSpeed, 1);
  song->initialTempo = std::max(h.initialTempo, LowestTempo);
  song->orders = h.orders;
  song->channelPan = h.channelPan;
  for (std::size_t d = 0; d < h.sampleCount; ++d) {
    const SampleDescriptor& desc = h.samples[d];
    player::SongSample& s = song->samples[d];
    s.length = desc.length;
    s.loopStart = desc.loopStart;
    s.loopEnd = desc.loopEnd;
    s.looped = (desc.flags & FlagLooped) != 0;
    s.baseRate = desc.baseRate;
    s.volume = desc.volume;
  }
  song->tracks.reserve(h.trackCount);
  for (std::size_t t = 0; t < h.trackCount; ++t) song->tracks.push_back(file.track(t).rows());
  return song;
}

// Loads every sample with data into the SampleStore; false with `error` set
// (and nothing left loaded) when the store refuses one.
bool loadSongSamples(const ConvertedModuleFile& file, Song& song, std::string& error) {
  for (std::size_t d = 0; d < file.header().sampleCount; ++d) {
    player::SongSample& s = song.samples[d];
    if (s.length == 0) continue;
    std::span<const std::uint8_t> block = file.descriptorBlock(d);  // length + 16 bytes
    MemoryInputStream data(block.first(std::min<std::size_t>(s.length, block.size())));
    std::uint16_t slot = soundDriver().loadSampleData(data, s.length, s.loopStart, s.loopEnd,
                                                      s.looped ? (FlagSigned | FlagLooped) : FlagSigned);
    if ((slot & 0x8000) != 0) {
      error = lastError() != nullptr ? lastError() : "the samples do not fit";
      freeSongSamples(song);
      return false;
    }
    s.slot = slot;
  }
  return true;
}

void stopRun(Sequencer& seq) {
  if (MixTickHook.load() == &playSongBlock) MixTickHook.store(&ignoreMixTick);
  if (seq.run) {
    seq.lastStatus = seq.run->status();
    seq.lastStatus.playing = false;
    seq.run.reset();
    PlayState::silenceVoices();
  }
}

}  // namespace

bool loadSong(std::span<const std::uint8_t> bytes, std::string& error) {
  unloadSong();
  ConvertedModuleResult read = readConvertedModule(bytes);
  if (!read) {
    error = "not a converted module file: " + read.fault.describe();
    return false;
  }
  const ConvertedModuleFile& file = *read.file;
  if (file.header().channelCount > PlayedChannels) {
    error = "the song has " + std::to_string(file.header().channelCount) +
            " channels; the sequencer plays 4";
    return false;
  }
  std::unique_ptr<Song> song = songOf(file);
  if (!loadSongSamples(file, *song, error)) return false;
  // A run without voices finds where the song ends and how long it plays.
  PlayState scan(*song, false, player::MaxSongRows, true);
  std::array<std::uint64_t, OrderCount> orderFrames;
  orderFrames.fill(NotPlayedFrame);
  const std::uint64_t frames = scan.playToEnd(&orderFrames);
  RenderLock lock;
  Sequencer& seq = sequencer();
  seq.songRows = scan.rowsEntered();
  seq.durationFrames = frames;
  seq.orderFrames = orderFrames;
  seq.song = std::move(song);
  seq.lastStatus = SongStatus{};
  return true;
}

void unloadSong() {
  RenderLock lock;
  Sequencer& seq = sequencer();
  stopRun(seq);
  if (seq.song) freeSongSamples(*seq.song);
  seq.song.reset();
  seq.songRows = 0;
  seq.durationFrames = 0;
  seq.orderFrames.fill(NotPlayedFrame);
  seq.lastStatus = SongStatus{};
}

bool songLoaded() {
  RenderLock lock;
  return sequencer().song != nullptr;
}

std::uint64_t songDurationFrames() {
  RenderLock lock;
  return sequencer().durationFrames;
}

std::uint32_t songDurationBlocks() {
  const std::uint64_t blocks = (songDurationFrames() + BlockFrames - 1) / BlockFrames;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks, UINT32_MAX));
}

void startSong(bool loop) {
  RenderLock lock;
  Sequencer& seq = sequencer();
  if (!seq.song) return;
  stopRun(seq);
  outputConfig().voiceCount = PlayedChannels;
  resetVoices();
  seq.run.emplace(*seq.song, loop, seq.songRows, false);
  seq.run->emit();  // pans and silence until the first block
  MixTickHook.store(&playSongBlock);
}

SeekResult seekSong(std::uint64_t frame) {
  RenderLock lock;
  Sequencer& seq = sequencer();
  if (!seq.song) return SeekResult::NoSong;
  const bool loop = seq.run && seq.run->looping();
  startSong(loop);
  // The song played from its start without a sound: the same ticks at the
  // same frames, the voices walked as the mixer walks them.
  const bool pastTheEnd = !loop && frame >= seq.durationFrames;
  const std::uint64_t target = pastTheEnd ? seq.durationFrames : frame;
  for (std::uint64_t at = 0; at < target && !seq.run->ended(); at += BlockFrames) {
    skipFrames(static_cast<std::uint32_t>(std::min<std::uint64_t>(target - at, BlockFrames)));
  }
  // The ticks at the frame itself too (the end's, past the end), so that
  // the status shows the row playing there.
  seq.run->resumeAt(target);
  seq.run->playTicksUntil(target, true);
  return seq.run->ended() ? SeekResult::Ended : SeekResult::Playing;
}

SeekResult seekSongSeconds(double seconds) {
  const double frames = seconds * MixFrameRate + 0.5;
  if (!(frames >= 1)) return seekSong(0);  // negative, or not a number
  if (frames >= 1.8e19) return seekSong(UINT64_MAX);
  return seekSong(static_cast<std::uint64_t>(frames));
}

SeekResult seekSongToOrder(std::uint8_t order) {
  RenderLock lock;
  if (!sequencer().song) return SeekResult::NoSong;
  const std::uint64_t frame = songOrderFrame(order);
  if (frame == NotPlayedFrame) return SeekResult::OrderNotPlayed;
  return seekSong(frame);
}

std::uint64_t songOrderFrame(std::uint8_t order) {
  RenderLock lock;
  const Sequencer& seq = sequencer();
  if (!seq.song || order >= OrderCount) return NotPlayedFrame;
  return seq.orderFrames[order];
}

void stopSong() {
  RenderLock lock;
  stopRun(sequencer());
}

void playSongBlock() {
  RenderLock lock;
  Sequencer& seq = sequencer();
  if (!seq.run) return;
  const std::uint32_t next = seq.run->playAt(mixTickFrame(), true);
  if (next < BlockFrames) requestMixTick(next);
}

SongStatus songStatus() {
  RenderLock lock;
  const Sequencer& seq = sequencer();
  return seq.run ? seq.run->status() : seq.lastStatus;
}

}  // namespace tunepak
