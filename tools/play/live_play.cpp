// Playing live: the sequencer drives the voices from MixTickHook while the
// SoundDriver's wave output renders and plays, and this thread shows where
// the song stands.
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <tunepak/player/sequencer.h>
#include <tunepak/player/song_events.h>
#include <tunepak/sound/playback.h>
#include <tunepak/sound/waveout/wave_output.h>  // RingBlocks
#include <tunepak/sound/waveout/wave_platform.h>
#include "tools/play/play_tool.h"

namespace tunepak::play {

namespace {

constexpr auto ShowEvery = std::chrono::milliseconds(100);
// The wave ring is rendered RingBlocks blocks ahead of what is heard: the
// time shown is that much less, and the end waits for the ring to play out.
constexpr auto RingTime = std::chrono::milliseconds(BlockFrames * 1000 * (RingBlocks + 2) / MixFrameRate);

constexpr std::uint64_t RingFrames = RingBlocks * BlockFrames;

// Where the listener is: the frames rendered less the ring still to be
// played, but not before the frame playback last started from.
struct Listening {
  std::uint64_t startedAt = 0;
  std::uint64_t heard(const SongStatus& s) const {
    if (s.ended) return s.frames;
    return s.frames > startedAt + RingFrames ? s.frames - RingFrames : startedAt;
  }
};

std::string positionLine(const SongStatus& s, std::uint64_t heard, bool loop, bool paused) {
  char line[112];
  std::snprintf(line, sizeof line, "order %3u  pattern %3u  row %2u   %s / %s%s%s", unsigned{s.order},
                unsigned{s.pattern}, unsigned{s.row}, formatFrames(heard).c_str(),
                formatFrames(songDurationFrames()).c_str(), loop ? " (looping)" : "", paused ? " (paused)" : "         ");
  return line;
}

// The song position an arrow jumps to from `order`: the nearest one before
// (or after) it that the song reaches; NotPlayedFrame past the last.
std::uint64_t jumpTarget(std::uint8_t order, bool forward) {
  if (!forward) {
    for (int o = int{order} - 1; o >= 0; --o) {
      const std::uint64_t frame = songOrderFrame(static_cast<std::uint8_t>(o));
      if (frame != NotPlayedFrame) return frame;
    }
    return 0;
  }
  for (unsigned o = unsigned{order} + 1; o < 128; ++o) {
    const std::uint64_t frame = songOrderFrame(static_cast<std::uint8_t>(o));
    if (frame != NotPlayedFrame) return frame;
  }
  return NotPlayedFrame;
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

}  // namespace

int playLive(const LiveOptions& options, std::string& error) {
  SoundDriver& driver = soundDriver();
  if (&wavePlatform() == &systemWavePlatform() && !systemPlaysLive()) {
    error = "this build plays only to WAV (--wav OUT.wav): it has no live sound on this system";
    return 1;
  }
  if (driver.detectDevice() == 0) {
    error = "no wave-output device to play on (try --wav OUT.wav)";
    return 1;
  }
  OutputConfig& config = outputConfig();
  config.mixRate = MixFrameRate;
  config.outputFlags = OutputStereo;
  startSong(options.loop);  // voiceCount 4, before the device resets that many voices
  if (driver.openDevice() == 0) {
    stopSong();
    error = "the wave-output device did not open";
    return 1;
  }
  // After the open, which resets the voices that a seek sets.
  Listening listening;
  if (options.from != 0) {
    seekSong(options.from);
    listening.startedAt = songStatus().frames;
  }
  bool running = false;  // the output runs
  if (!songStatus().ended) {
    if (driver.startOutput() == 0) {
      driver.stopOutput();
      driver.closeDevice();
      stopSong();
      error = "the wave output's refill timer did not start";
      return 1;
    }
    running = true;
  }
  if (options.terminal) std::fprintf(options.out, "playing on %s\n", driver.deviceName ? driver.deviceName : "?");

  TerminalKeys terminal(options.keys && !options.keySource);
  auto nextKey = [&](int milliseconds) {
    return options.keySource ? options.keySource(milliseconds) : terminal.wait(milliseconds);
  };
  // Moves playback to `frame`: the output restarts from there unless paused.
  bool paused = false;
  std::uint64_t pausedAt = 0;
  auto restart = [&](bool on) {
    if (running) driver.stopOutput();
    running = on && driver.startOutput() != 0;
  };
  HeardEvents events(options.events, options.terminal);
  auto moveTo = [&](std::uint64_t frame) {
    if (running) driver.stopOutput();
    running = false;
    events.forget();
    const bool ended = seekSong(frame == NotPlayedFrame ? UINT64_MAX : frame) == SeekResult::Ended;
    listening.startedAt = pausedAt = songStatus().frames;
    restart(!paused && !ended);
  };

  std::uint32_t shownOrder = 0xFFFFFFFF;
  bool interrupted = false;
  bool quit = false;
  while (true) {
    interrupted = options.interrupted != nullptr && options.interrupted->load();
    const SongStatus s = songStatus();
    const std::uint64_t heard = paused ? pausedAt : listening.heard(s);
    events.printUntil(heard, false);
    if (options.terminal) {
      std::fprintf(options.out, "\r%s ", positionLine(s, heard, options.loop, paused).c_str());
      std::fflush(options.out);
    } else if (s.order != shownOrder && !s.ended) {
      std::fprintf(options.out, "%s\n", positionLine(s, heard, options.loop, paused).c_str());
      shownOrder = s.order;
    }
    if (interrupted || quit) break;
    if (s.ended) {
      std::this_thread::sleep_for(RingTime);  // the last blocks rendered are still to be heard
      events.printUntil(0, true);
      break;
    }
    switch (nextKey(static_cast<int>(ShowEvery.count()))) {
      case Key::Quit:
        quit = true;
        break;
      case Key::Pause:
        if (paused) {
          // From where the listener stopped hearing: the ring's blocks that
          // were rendered but not heard play again.
          paused = false;
          moveTo(pausedAt);
        } else {
          pausedAt = heard;
          restart(false);
          paused = true;
        }
        break;
      case Key::Previous:
        moveTo(jumpTarget(s.order, false));
        break;
      case Key::Next:
        moveTo(jumpTarget(s.order, true));
        break;
      case Key::None:
        break;
    }
  }
  restart(false);
  driver.closeDevice();
  const SongStatus last = songStatus();
  const std::uint64_t heard = paused ? pausedAt : listening.heard(last);
  stopSong();
  if (options.terminal) std::fprintf(options.out, "\n");
  std::fprintf(options.out, "%s after %s\n", interrupted || quit ? "stopped" : "finished", formatFrames(heard).c_str());
  return 0;
}

}  // namespace tunepak::play
