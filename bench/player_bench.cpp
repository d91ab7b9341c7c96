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
#include "tests/support/mod_builder.h"
#include "tools/play/play_tool.h"
#include <tunepak/writer/mod_conversion.h>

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

// Ten minutes and a quarter: 80 orders of four patterns at speed 6 and
// tempo 125 (7.68 s each), every channel sounding a looped sample, with
// vibrato, arpeggio, slides and a tempo change on the way.
bool loadTenMinuteSong(std::string& error) {
  using testing::ModBuilder;
  using testing::ModCell;
  using testing::ModSample;
  ModBuilder mod;
  std::vector<std::uint8_t> orders;
  for (int o = 0; o < 80; ++o) orders.push_back(static_cast<std::uint8_t>(o % 4));
  mod.orders(orders);
  std::vector<std::int8_t> wave(4000);
  for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<std::int8_t>((i * 11) % 180 - 90);
  mod.sample(0, ModSample{wave, 0, 40, 1000, 32, {}});  // a 64-sample loop, passed many times a block
  mod.sample(1, ModSample{wave, 0, 50, 0, 2000, {}});
  const std::uint16_t notes[] = {428, 381, 340, 320, 285, 254, 226, 214};
  for (int p = 0; p < 4; ++p) {
    for (int row = 0; row < 64; row += 4) {
      for (int c = 0; c < 4; ++c) {
        const std::uint8_t effect = static_cast<std::uint8_t>((row / 4 + c) % 3 == 0 ? 0x4 : (row / 4 + c) % 3 == 1 ? 0x0 : 0x1);
        mod.cell(p, row, c, ModCell{static_cast<std::uint8_t>(1 + c % 2), notes[(row / 4 + c + p) % 8], effect, 0x23});
      }
    }
  }
  mod.cell(3, 32, 3, ModCell{0, 0, 0xF, 125});
  std::vector<std::uint8_t> converted;
  if (!convertModBytes(mod.build(), converted, error)) return false;
  return loadSong(converted, error);
}

// A seek to the last frame of the song (played from its start without a
// sound up to there), and a render of the block from there.
void BM_SeekToTheEndOfATenMinuteSong(benchmark::State& state) {
  std::string error;
  if (!loadTenMinuteSong(error)) {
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
