// How fast the mixer and the playback engine render, timed by the program
// itself, so that it runs on every target: natively, as the 32-bit Windows
// form under wine and as WebAssembly under node, where Google Benchmark is
// not at hand. For each of the mixer's paths that the target has and the
// processor runs (the vector kernels of each instruction set, the plain
// loops) it prints
//   - the mixer's time per voice and frame, with eight looped voices spread
//     over the stereo field and hard-panned (bench/eight_voices.h);
//   - the ten-minute song (bench/ten_minute_song.h) rendered block by block,
//     per second of music;
// each the median of several timed runs, with their range. The process's
// start is not timed. Usage: render_timer [RUNS [PATH]]: RUNS 1 to 1001
// (default 11), PATH avx2, sse2, simd128 or plain (default every one).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <tunepak/player/sequencer.h>
#include <tunepak/samples/sample_store.h>
#include <tunepak/sound/mixer.h>
#include "bench/eight_voices.h"
#include "bench/ten_minute_song.h"

namespace {

using namespace tunepak;
using Clock = std::chrono::steady_clock;

constexpr int MixerBlocksPerRun = 5000;

// `runs` timings of `body`, in seconds, sorted.
template <typename Body>
std::vector<double> timeRuns(int runs, Body body) {
  std::vector<double> seconds;
  for (int run = 0; run < runs; ++run) {
    const Clock::time_point start = Clock::now();
    body();
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds;
}

// "MEDIAN UNIT (median of N runs; MIN-MAX)" of the timings scaled by `scale`.
void report(const std::string& what, const std::vector<double>& seconds, double scale, const char* unit) {
  std::printf("%-34s %8.3f %s (median of %zu runs; %.3f-%.3f)\n", what.c_str(), seconds[seconds.size() / 2] * scale,
              unit, seconds.size(), seconds.front() * scale, seconds.back() * scale);
}

bool timeMixer(const std::string& path, bench::Panning panning, int runs) {
  if (!bench::startEightLoopedVoices(panning)) return false;
  std::array<std::uint8_t, BlockBytes> block{};
  const std::vector<double> seconds = timeRuns(runs, [&block] {
    for (int b = 0; b < MixerBlocksPerRun; ++b) renderBlock(block.data(), BlockBytes);
  });
  if (!bench::eightVoicesSound()) return false;
  const double voiceFrames = static_cast<double>(MixerBlocksPerRun) * bench::EightVoiceFramesPerBlock;
  report("mixer, " + path + (panning == bench::Panning::Spread ? ", spread" : ", hard-panned"), seconds,
         1e9 / voiceFrames, "ns per voice-frame");
  sampleStore().clear();
  return true;
}

bool timeSong(const std::string& path, int runs) {
  std::string error;
  if (!bench::loadTenMinuteSong(error)) {
    std::fprintf(stderr, "render_timer: %s\n", error.c_str());
    return false;
  }
  const std::uint32_t blocks = songDurationBlocks();
  std::array<std::uint8_t, BlockBytes> block{};
  const std::vector<double> seconds = timeRuns(runs, [&block, blocks] {
    startSong(false);
    for (std::uint32_t b = 0; b < blocks; ++b) renderBlock(block.data(), BlockBytes);
  });
  const double music = blocks * SecondsPerBlock;
  char what[80];
  std::snprintf(what, sizeof what, "song of %.0f s, %s", music, path.c_str());
  report(what, seconds, 1e6 / music, "us per second of music");
  unloadSong();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 11;
  const std::string only = argc > 2 ? argv[2] : "";
  const std::pair<const char*, MixPath> paths[] = {
      {"avx2", MixPath::Avx2}, {"sse2", MixPath::Sse2}, {"simd128", MixPath::Simd128}, {"plain", MixPath::Plain}};
  const bool known = only.empty() || std::any_of(std::begin(paths), std::end(paths),
                                                 [&only](const auto& path) { return only == path.first; });
  if (runs < 1 || runs > 1001 || argc > 3 || !known) {
    std::fprintf(stderr, "Usage: render_timer [RUNS [avx2|sse2|simd128|plain]]  (RUNS 1 to 1001, default 11)\n");
    return 2;
  }
  const MixPath pathBefore = mixPath();
  bool ok = true;
  for (const auto& [name, path] : paths) {
    if ((!only.empty() && only != name) || !useMixPath(path)) continue;
    const std::string shown = mixPathName(path);
    ok = ok && timeMixer(shown, bench::Panning::Spread, runs) && timeMixer(shown, bench::Panning::Hard, runs) &&
         timeSong(shown, runs);
  }
  useMixPath(pathBefore);
  if (!ok) std::fprintf(stderr, "render_timer: a render failed\n");
  return ok ? 0 : 1;
}
