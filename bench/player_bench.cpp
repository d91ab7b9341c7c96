// How fast tunepak-play renders the demo module (demo/demo.mod) into a WAV
// file: seconds of music per second of machine time ("music_s_per_s"); and
// how long a seek takes to the end of a ten-minute song.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <vector>
#include <filesystem>
#include <string>

#include <tunepak/player/sequencer.h>
#include "bench/ten_minute_song.h"
#include "tools/play/play_tool.h"

namespace {

using namespace tunepak;

const std::string DemoModule = (std::filesystem::path(__FILE__).parent_path().parent_path() / "demo" / "demo.mod").string();

void reportMusic(benchmark::State& state) {
  const double seconds = songDurationBlocks() * SecondsPerBlock;
  state.counters["music_s_per_s"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["music_s"] = seconds;
}

// The render alone: the song loaded once, rendered into a file again and again.
void BM_RenderDemoToWav(benchmark::State& state) {
  std::string error;
  if (!play::loadSongFile(DemoModule, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::FILE* out = std::tmpfile();
  for (auto _ : state) {
    std::rewind(out);
    if (!play::renderSongToWave(out, 0, nullptr)) state.SkipWithError("writing failed");
  }
  std::fclose(out);
  reportMusic(state);
  unloadSong();
}
BENCHMARK(BM_RenderDemoToWav)->Unit(benchmark::kMillisecond);

// What a run of tunepak-play --wav does: read and convert the MOD, load it,
// find its duration, render it.
void BM_ConvertLoadAndRenderDemo(benchmark::State& state) {
  std::FILE* out = std::tmpfile();
  for (auto _ : state) {
    std::string error;
    if (!play::loadSongFile(DemoModule, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    std::rewind(out);
    if (!play::renderSongToWave(out, 0, nullptr)) state.SkipWithError("writing failed");
  }
  std::fclose(out);
  reportMusic(state);
  unloadSong();
}
BENCHMARK(BM_ConvertLoadAndRenderDemo)->Unit(benchmark::kMillisecond);

// A seek to the last frame of the song (played from its start without a
// sound up to there), and a render of the block from there.
void BM_SeekToTheEndOfATenMinuteSong(benchmark::State& state) {
  std::string error;
  if (!bench::loadTenMinuteSong(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::uint64_t last = songDurationFrames() - 1;
  std::array<std::uint8_t, BlockBytes> block;
  for (auto _ : state) {
    if (seekSong(last) != SeekResult::Playing) state.SkipWithError("the seek did not land inside the song");
    renderBlock(block.data(), BlockBytes);
  }
  state.counters["song_s"] = static_cast<double>(songDurationFrames()) / MixFrameRate;
  unloadSong();
}
BENCHMARK(BM_SeekToTheEndOfATenMinuteSong)->Unit(benchmark::kMillisecond);

}  // namespace
