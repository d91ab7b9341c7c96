// The one sequencer of the process: the loaded song, its run through the
// voices, and the operations of sequencer.h. Everything is touched only under
// the render lock, which every rendered block holds from its MixTickHook call
// to its last byte.
#include <tunepak/player/sequencer.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <tunepak/base/input_stream.h>
#include <tunepak/base/last_error.h>
#include <tunepak/samples/sample_store.h>
#include <tunepak/base/output_config.h>
#include <tunepak/loader/track_encoder.h>
#include <tunepak/player/play_state.h>
#include <tunepak/player/song_events.h>
#include <tunepak/sound/effect_voices.h>
#include <tunepak/sound/mix_levels.h>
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
  std::uint32_t passes = 1;          // setSongPasses
  std::uint8_t heard = AllChannels;  // setHeardChannels
  // fadeOutSong: the song stops once the fade that was started, the
  // musicLevelChanges() count it left, has reached 0.
  bool stopAtFadeEnd = false;
  std::uint32_t fadeChanges = 0;
  std::uint16_t volumeBeforeFade = FullGroupVolume;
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
      const char* reason = lastError() != nullptr ? lastError() : "the samples do not fit";
      freeSongSamples(song);
      error = reason;
      return false;
    }
    s.slot = slot;
  }
  return true;
}

// Where a song ends after its passes, found by a run without voices.
struct SongMeasure {
  std::uint32_t rows = 0;    // rows entered from its start to its end
  std::uint64_t frames = 0;  // frames from its start to its end
  std::array<std::uint64_t, OrderCount> orderFrames{};
};

SongMeasure measureSong(const Song& song, std::uint32_t passes) {
  PlayState scan(song, passes, player::MaxSongRows, true);
  SongMeasure m;
  m.orderFrames.fill(NotPlayedFrame);
  m.frames = scan.playToEnd(&m.orderFrames);
  m.rows = scan.rowsEntered();
  return m;
}

void keepMeasure(Sequencer& seq, const SongMeasure& m) {
  seq.songRows = m.rows;
  seq.durationFrames = m.frames;
  seq.orderFrames = m.orderFrames;
}

void stopRun(Sequencer& seq) {
  seq.stopAtFadeEnd = false;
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
  // Should the measure run out of memory, the samples loaded go again.
  SongMeasure measure;
  try {
    measure = measureSong(*song, songPasses());
  } catch (...) {
    freeSongSamples(*song);
    throw;
  }
  RenderLock lock;
  Sequencer& seq = sequencer();
  keepMeasure(seq, measure);
  seq.song = std::move(song);
  seq.lastStatus = SongStatus{};
  return true;
}

void unloadSong() {
  RenderLock lock;
  Sequencer& seq = sequencer();
  stopRun(seq);
  discardSongEvents();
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

std::optional<std::uint64_t> songDurationFramesOf(const ConvertedModuleFile& file) {
  if (file.header().channelCount > PlayedChannels) return std::nullopt;
  const std::unique_ptr<Song> song = songOf(file);
  return measureSong(*song, 1).frames;
}

std::string formatFrames(std::uint64_t frames) {
  const std::uint64_t tenths = frames / (MixFrameRate / 10);
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu.%llu", static_cast<unsigned long long>(tenths / 600),
                static_cast<unsigned long long>(tenths / 10 % 60), static_cast<unsigned long long>(tenths % 10));
  return text;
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
  resetVoices();  // 0..3
  if (effectVoicesClaimed()) outputConfig().voiceCount = static_cast<std::uint8_t>(VoiceTableSize);
  seq.run.emplace(*seq.song, loop ? 0 : seq.passes, seq.songRows, false);
  seq.run->setHeardChannels(seq.heard);
  seq.run->emit();  // pans and silence until the first block
  seq.run->reportEvents(true);
  MixTickHook.store(&playSongBlock);
}

bool fadeOutSong(std::uint32_t milliseconds) {
  RenderLock lock;
  Sequencer& seq = sequencer();
  if (!seq.run) return false;
  const std::uint16_t before = seq.stopAtFadeEnd ? seq.volumeBeforeFade : musicVolume();
  fadeMusic(milliseconds, 0);
  seq.stopAtFadeEnd = true;
  seq.fadeChanges = musicLevelChanges();
  seq.volumeBeforeFade = before;
  return true;
}

SeekResult seekSong(std::uint64_t frame) {
  RenderLock lock;
  Sequencer& seq = sequencer();
  if (!seq.song) return SeekResult::NoSong;
  const bool loop = seq.run && seq.run->looping();
  const bool pastTheEnd = !loop && frame >= seq.durationFrames;
  const std::uint64_t target = pastTheEnd ? seq.durationFrames : frame;
  // The song played without a sound from its start, or on from where it
  // stands when that is not past the frame: the same ticks at the same
  // frames, the voices walked as the mixer walks them.
  std::uint64_t at = seq.run && !seq.run->ended() ? seq.run->status().frames : target + 1;
  if (at > target) {
    const bool stopAtFadeEnd = seq.stopAtFadeEnd;
    startSong(loop);
    seq.stopAtFadeEnd = stopAtFadeEnd;  // a fade-out goes on, and still stops the song
    at = 0;
  } else {
    MixTickHook.store(&playSongBlock);  // as a start installs it
  }
  seq.run->reportEvents(false);  // the rows passed over are not heard
  for (; at < target && !seq.run->ended(); at += BlockFrames) {
    skipFrames(static_cast<std::uint32_t>(std::min<std::uint64_t>(target - at, BlockFrames)));
  }
  // The ticks at the frame itself too (the end's, past the end), so that
  // the status shows the row playing there.
  seq.run->resumeAt(target);
  seq.run->reportEvents(true);
  seq.run->playTicksUntil(target, true);
  return seq.run->ended() ? SeekResult::Ended : SeekResult::Playing;
}

std::uint64_t frameOfSeconds(double seconds) {
  const double frames = seconds * MixFrameRate + 0.5;
  if (!(frames >= 1)) return 0;  // negative, or not a number
  if (frames >= 1.8e19) return UINT64_MAX;
  return static_cast<std::uint64_t>(frames);
}

SeekResult seekSongSeconds(double seconds) { return seekSong(frameOfSeconds(seconds)); }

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
  if (seq.stopAtFadeEnd && seq.fadeChanges == musicLevelChanges() && !musicFading()) {
    const std::uint16_t volume = seq.volumeBeforeFade;
    stopRun(seq);
    setMusicVolume(volume);
    return;
  }
  const std::uint32_t next = seq.run->playAt(mixTickFrame(), true);
  if (next < BlockFrames) requestMixTick(next);
}

void setSongPasses(std::uint32_t passes) {
  passes = std::max<std::uint32_t>(passes, 1);
  Sequencer& seq = sequencer();
  if (passes == songPasses()) return;
  // The host's thread alone changes the song: it stays while it is measured.
  const SongMeasure measure = seq.song ? measureSong(*seq.song, passes) : SongMeasure{};
  RenderLock lock;
  seq.passes = passes;
  if (!seq.song) return;
  stopRun(seq);
  keepMeasure(seq, measure);
}

std::uint32_t songPasses() {
  RenderLock lock;
  return sequencer().passes;
}

void setHeardChannels(std::uint8_t channels) {
  RenderLock lock;
  Sequencer& seq = sequencer();
  seq.heard = channels & AllChannels;
  if (seq.run) seq.run->setHeardChannels(seq.heard);
}

std::uint8_t heardChannels() {
  RenderLock lock;
  return sequencer().heard;
}

SongSample songSample(std::uint8_t number) {
  RenderLock lock;
  const Sequencer& seq = sequencer();
  if (!seq.song || number == 0 || number > DescriptorCount) return SongSample{};
  const player::SongSample& s = seq.song->samples[number - 1];
  return SongSample{s.slot, s.baseRate, s.volume};
}

std::uint32_t noteRate(std::uint16_t baseRate, std::uint8_t note) {
  if (note < FirstNote || note >= FirstNote + PeriodTable.size()) return 0;
  return player::rateAtPeriod(baseRate, PeriodTable[note - FirstNote]);
}

SongStatus songStatus() {
  RenderLock lock;
  const Sequencer& seq = sequencer();
  return seq.run ? seq.run->status() : seq.lastStatus;
}

}  // namespace tunepak
