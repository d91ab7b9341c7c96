// Playing live: the sequencer drives the voices from MixTickHook while the
// SoundDriver's wave output renders and plays, and this thread shows where
// the song stands.
#include <chrono>
#include <thread>

#include "player/sequencer.h"
#include "sound/playback.h"
#include "sound/waveout/wave_output.h"  // RingBlocks
#include "sound/waveout/wave_platform.h"
#include "tools/play/play_tool.h"

namespace tunepak::play {

namespace {

constexpr auto ShowEvery = std::chrono::milliseconds(100);
// The wave ring is rendered RingBlocks blocks ahead of what is heard: the
// time shown is that much less, and the end waits for the ring to play out.
constexpr auto RingTime = std::chrono::milliseconds(BlockFrames * 1000 * (RingBlocks + 2) / MixFrameRate);

std::uint32_t heardBlocks(const SongStatus& s) { return s.blocks > RingBlocks ? s.blocks - RingBlocks : 0; }

std::string positionLine(const SongStatus& s, bool loop) {
  char line[96];
  std::snprintf(line, sizeof line, "order %3u  pattern %3u  row %2u   %s / %s%s", unsigned{s.order},
                unsigned{s.pattern}, unsigned{s.row}, formatBlocks(s.ended ? s.blocks : heardBlocks(s)).c_str(),
                formatBlocks(songDurationBlocks()).c_str(), loop ? " (looping)" : "");
  return line;
}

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
  if (driver.startOutput() == 0) {
    driver.stopOutput();
    driver.closeDevice();
    stopSong();
    error = "the wave output's refill timer did not start";
    return 1;
  }
  if (options.terminal) std::fprintf(options.out, "playing on %s\n", driver.deviceName ? driver.deviceName : "?");

  std::uint32_t shownOrder = 0xFFFFFFFF;
  bool interrupted = false;
  while (true) {
    interrupted = options.interrupted != nullptr && options.interrupted->load();
    const SongStatus s = songStatus();
    if (options.terminal) {
      std::fprintf(options.out, "\r%s ", positionLine(s, options.loop).c_str());
      std::fflush(options.out);
    } else if (s.order != shownOrder && !s.ended) {
      std::fprintf(options.out, "%s\n", positionLine(s, options.loop).c_str());
      shownOrder = s.order;
    }
    if (interrupted) break;
    if (s.ended) {
      std::this_thread::sleep_for(RingTime);  // the last blocks rendered are still to be heard
      break;
    }
    std::this_thread::sleep_for(ShowEvery);
  }
  driver.stopOutput();
  driver.closeDevice();
  const SongStatus last = songStatus();
  stopSong();
  if (options.terminal) std::fprintf(options.out, "\n");
  std::fprintf(options.out, "%s after %s\n", interrupted ? "stopped" : "finished",
               formatBlocks(last.ended ? last.blocks : heardBlocks(last)).c_str());
  return 0;
}

}  // namespace tunepak::play
