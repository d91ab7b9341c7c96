// Playing live: the sequencer drives the voices from MixTickHook while the
// SoundDriver's wave output renders and plays, and this thread shows where
// the song stands, takes the keys and watches the device.
//
// Every turn of the loop is short, so that a key or a signal is seen within
// 100 ms: a key is waited for at most that long, a seek is made in steps of
// a few milliseconds each, and the end waits for the ring in pieces.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <tunepak/loader/module_record.h>  // OrderCount
#include <tunepak/player/sequencer.h>
#include <tunepak/player/song_events.h>
#include <tunepak/sound/playback.h>
#include <tunepak/sound/waveout/wave_output.h>  // RingBlocks, deviceFault
#include <tunepak/sound/waveout/wave_platform.h>
#include "tools/play/play_tool.h"

namespace tunepak::play {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto ShowEvery = std::chrono::milliseconds(100);
// The wave ring is rendered RingBlocks blocks ahead of what is heard: the
// time shown is that much less, and the end waits for the ring to play out.
constexpr auto RingTime = std::chrono::milliseconds(BlockFrames * 1000 * (RingBlocks + 2) / MixFrameRate);
constexpr std::uint64_t RingFrames = RingBlocks * BlockFrames;
// The most a seek moves the song in one step: two minutes of it, which a
// seek replays in about 4 ms.
constexpr std::uint64_t SeekStepFrames = 120 * MixFrameRate;

#if defined(_WIN32)
constexpr const char* DeviceLost = "the wave-output device failed";
#else
constexpr const char* DeviceLost = "the sound server went away";
#endif

// Where the listener is: the frames rendered less the ring still to be
// played, but not before the frame playback last started from.
struct Listening {
  std::uint64_t startedAt = 0;
  std::uint64_t heard(const SongStatus& s) const {
    if (s.ended) return s.frames;
    return s.frames > startedAt + RingFrames ? s.frames - RingFrames : startedAt;
  }
};

// The channels as the display shows them: their numbers, a muted one as -.
std::string channelsShown(std::uint8_t heard) {
  std::string shown = "1234";
  for (std::size_t c = 0; c < SequencerVoices; ++c) {
    if ((heard >> c & 1) == 0) shown[c] = '-';
  }
  return shown;
}

std::string positionLine(const SongStatus& s, std::uint64_t heard, bool loop, bool paused) {
  const std::uint8_t channels = heardChannels();
  char line[128];
  std::snprintf(line, sizeof line, "order %3u  pattern %3u  row %2u   %s / %s%s%s%s%s", unsigned{s.order},
                unsigned{s.pattern}, unsigned{s.row}, formatFrames(heard).c_str(),
                formatFrames(songDurationFrames()).c_str(), loop ? " (looping)" : "", paused ? " (paused)" : "         ",
                channels == AllChannels ? "" : "  channels ", channels == AllChannels ? "" : channelsShown(channels).c_str());
  return line;
}

// The song position an arrow jumps to from `order`: the nearest one before
// (or after) it that the song reaches. Before the first, the first's start;
// past the last, the first again when the song loops, else the song's end.
std::uint64_t jumpTarget(std::uint8_t order, bool forward, bool loop) {
  if (!forward) {
    for (int o = int{order} - 1; o >= 0; --o) {
      const std::uint64_t frame = songOrderFrame(static_cast<std::uint8_t>(o));
      if (frame != NotPlayedFrame) return frame;
    }
    return 0;
  }
  for (unsigned o = unsigned{order} + 1; o < OrderCount; ++o) {
    const std::uint64_t frame = songOrderFrame(static_cast<std::uint8_t>(o));
    if (frame != NotPlayedFrame) return frame;
  }
  return loop ? 0 : songDurationFrames();
}

// The end that a key asks for (q, n, p); none for the other keys.
std::optional<LiveEnd> endOfKey(Key key) {
  switch (key) {
    case Key::Quit:
      return LiveEnd::Quit;
    case Key::NextFile:
      return LiveEnd::NextFile;
    case Key::PreviousFile:
      return LiveEnd::PreviousFile;
    default:
      return std::nullopt;
  }
}

// One step of a seek to `target`: from the start when the song stands past
// it, else on from where it stands, at most SeekStepFrames. True once the
// song stands at `target` (or at its end).
bool seekStep(std::uint64_t target) {
  const SongStatus s = songStatus();
  const std::uint64_t from = s.playing && !s.ended && s.frames <= target ? s.frames : 0;
  const std::uint64_t to = target - from > SeekStepFrames ? from + SeekStepFrames : target;
  return seekSong(to) == SeekResult::Ended || to == target;
}

// The song's events as the listener reaches them: taken from the queue as
// blocks render, printed once the time heard has passed their frame.
class HeardEvents {
 public:
  HeardEvents(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

  // Prints the events before `heard` (all of them with `all`).
  void printUntil(std::uint64_t heard, bool all) {
    if (out_ == nullptr) return;
    for (SongEvent e; pollSongEvent(e);) pending_.push_back(e);
    std::size_t printed = 0;
    for (; printed < pending_.size() && (all || pending_[printed].songFrame < heard); ++printed) {
      // Over the position line on a terminal, which is drawn again after.
      std::fprintf(out_, terminal_ ? "\r%-78s\n" : "%s\n", formatSongEvent(pending_[printed]).c_str());
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(printed));
    if (printed != 0) std::fflush(out_);
  }

  // Playback moves elsewhere: what was rendered and not heard never will be.
  void forget() {
    pending_.clear();
    discardSongEvents();
  }

 private:
  std::FILE* out_;
  bool terminal_;
  std::vector<SongEvent> pending_;
};

// Once the device has failed, closing it may wait on it for ever (a sound
// server that no longer answers, behind the system's wave output): should
// that take longer than CloseLimit, the program ends there, with the
// terminal given back, the line its caller would print, and status 1.
class CloseWatch {
 public:
  static constexpr auto CloseLimit = std::chrono::milliseconds(500);

  explicit CloseWatch(std::string line) : line_(std::move(line)), thread_([this] { watch(); }) {}
  ~CloseWatch() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  CloseWatch(const CloseWatch&) = delete;
  CloseWatch& operator=(const CloseWatch&) = delete;

 private:
  void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wake_.wait_for(lock, CloseLimit, [this] { return closed_; })) return;
    restoreTerminalFromSignal();  // no destructor runs past _Exit
    std::fputs(line_.c_str(), stderr);
    std::_Exit(1);
  }

  std::string line_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace

LiveEnd playLive(const LiveOptions& options, std::string& error) {
  SoundDriver& driver = soundDriver();
  if (&wavePlatform() == &systemWavePlatform() && !systemPlaysLive()) {
    error = "this build plays only to WAV (--wav OUT.wav): it has no live sound on this system";
    return LiveEnd::Failed;
  }
  if (driver.detectDevice() == 0) {
    error = "no wave-output device to play on (try --wav OUT.wav)";
    return LiveEnd::Failed;
  }
  OutputConfig& config = outputConfig();
  config.mixRate = MixFrameRate;
  config.outputFlags = OutputStereo;
  startSong(options.loop);  // voiceCount 4, before the device resets that many voices
  if (driver.openDevice() == 0) {
    stopSong();
    error = "the wave-output device did not open";
    return LiveEnd::Failed;
  }
  if (options.terminal) std::fprintf(options.out, "playing on %s\n", driver.deviceName ? driver.deviceName : "?");

  auto stopAsked = [&] { return options.stop != nullptr && options.stop->load() != 0; };
  // Without keys, the wait ends as soon as a stop is asked for.
  auto nextKey = [&](int milliseconds) {
    if (options.keys) return options.keys(milliseconds);
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (Clock::time_point now; !stopAsked() && (now = Clock::now()) < until;) {
      std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(10), until - now));
    }
    return Key::None;
  };
  Listening listening;
  bool running = false;  // the output runs
  bool paused = false;
  std::uint64_t pausedAt = 0;
  // A seek under way (after the open, which resets the voices that a seek sets).
  bool seeking = options.from != 0;
  std::uint64_t seekTarget = options.from;
  // The device's progress: the frames rendered, and when they last moved.
  std::uint64_t lastFrames = 0;
  Clock::time_point lastMove = Clock::now();
  Clock::time_point endedAt{};
  bool ended = false;

  auto stopOutput = [&] {
    if (running) driver.stopOutput();
    running = false;
  };
  auto startOutput = [&] {
    running = driver.startOutput() != 0;
    if (!running) driver.stopOutput();  // what it did start
    lastMove = Clock::now();
    lastFrames = songStatus().frames;
    return running;
  };
  HeardEvents events(options.events, options.terminal);
  // Moves playback to `frame`, in steps: the output goes on from there unless paused.
  auto moveTo = [&](std::uint64_t frame) {
    stopOutput();
    events.forget();
    seeking = true;
    seekTarget = frame;
  };

  LiveEnd end = LiveEnd::Finished;
  if (!seeking && !startOutput()) {
    error = "the wave output's refill timer did not start";
    end = LiveEnd::Failed;
  }
  std::uint32_t shownOrder = 0xFFFFFFFF;
  while (end != LiveEnd::Failed) {
    if (seeking) {
      if (stopAsked()) {
        end = LiveEnd::Stopped;
        break;
      }
      if (!seekStep(seekTarget)) {
        events.forget();  // a step's own frame is not heard; the last step's is
        // Between steps only the keys that end the play count.
        if (const std::optional<LiveEnd> asked = endOfKey(nextKey(0))) {
          end = *asked;
          break;
        }
        continue;
      }
      seeking = false;
      listening.startedAt = pausedAt = songStatus().frames;
      if (!paused && !songStatus().ended && !startOutput()) {
        error = "the wave output's refill timer did not start";
        end = LiveEnd::Failed;
        break;
      }
    }
    const SongStatus s = songStatus();
    const std::uint64_t heard = paused ? pausedAt : listening.heard(s);
    events.printUntil(heard, false);
    if (options.terminal) {
      std::fprintf(options.out, "\r%s ", positionLine(s, heard, options.loop, paused).c_str());
      std::fflush(options.out);
    } else if (s.order != shownOrder && !s.ended) {
      std::fprintf(options.out, "%s\n", positionLine(s, heard, options.loop, paused).c_str());
      std::fflush(options.out);
      shownOrder = s.order;
    }
    if (stopAsked()) {
      end = LiveEnd::Stopped;
      break;
    }
    if (running && deviceFault() != WaveSuccess) {
      error = DeviceLost;
      end = LiveEnd::Failed;
      break;
    }
    const Clock::time_point now = Clock::now();
    auto wait = ShowEvery;
    if (s.ended) {
      // The last blocks rendered are still to be heard.
      if (!ended) endedAt = now;
      ended = true;
      if (now - endedAt >= RingTime) {
        events.printUntil(0, true);
        break;
      }
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(RingTime - (now - endedAt)));
    } else if (running) {
      if (s.frames != lastFrames) {
        lastFrames = s.frames;
        lastMove = now;
      } else if (now - lastMove >= options.stallLimit) {
        error = DeviceLost;
        end = LiveEnd::Failed;
        break;
      }
    }
    const Key key = nextKey(static_cast<int>(wait.count()));
    if (const std::optional<LiveEnd> asked = endOfKey(key)) {
      end = *asked;
      break;
    }
    if (s.ended) continue;  // nothing more to move
    switch (key) {
      case Key::Pause:
        if (paused) {
          // From where the listener stopped hearing: the ring's blocks that
          // were rendered but not heard play again.
          paused = false;
          moveTo(pausedAt);
        } else {
          pausedAt = heard;
          stopOutput();
          paused = true;
        }
        break;
      case Key::Previous:
      case Key::Next:
        moveTo(jumpTarget(s.order, key == Key::Next, options.loop));
        break;
      case Key::Help:
        std::fprintf(options.out, "%s%s", options.terminal ? "\n" : "", KeysHelp);
        break;
      default:
        if (const int channel = channelOfKey(key); channel >= 0) {
          setHeardChannels(static_cast<std::uint8_t>(heardChannels() ^ (1u << channel)));
        }
        break;
    }
  }
  {
    std::optional<CloseWatch> watch;
    if (end == LiveEnd::Failed && running) watch.emplace("tunepak-play: " + error + "\n");
    stopOutput();
    driver.closeDevice();
  }
  const SongStatus last = songStatus();
  const std::uint64_t heard = seeking ? std::min(seekTarget, options.loop ? seekTarget : songDurationFrames())
                              : paused ? pausedAt : listening.heard(last);
  stopSong();
  if (options.terminal) std::fprintf(options.out, "\n");
  if (end != LiveEnd::Failed) {
    std::fprintf(options.out, "%s after %s\n", end == LiveEnd::Finished ? "finished" : "stopped",
                 formatFrames(heard).c_str());
  }
  std::fflush(options.out);
  return end;
}

}  // namespace tunepak::play
