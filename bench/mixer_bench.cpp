// How long the mixer takes per voice per output frame, with all 8 voices
// sounding looped samples at different steps, volumes and pannings: spread
// over the stereo field, and hard left or right as a converted song's
// channels are panned (each voice then heard in one channel only); on each
// of the mixer's paths (those the processor lacks are skipped); and four
// voices of music beside four sound effects.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include <tunepak/samples/sample_store.h>
#include <tunepak/base/input_stream.h>
#include <tunepak/sound/effect_voices.h>
#include <tunepak/sound/mix_levels.h>
#include <tunepak/sound/mixer.h>
#include "bench/eight_voices.h"

namespace {

using namespace tunepak;
using bench::Panning;

// Renders blocks of the eight voices set up, timing each; the time per
// voice and frame is the counter voice_frames.
void renderBlocks(benchmark::State& state) {
  std::array<std::uint8_t, BlockBytes> block{};
  for (auto _ : state) {
    renderBlock(block.data(), BlockBytes);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.counters["voice_frames"] = benchmark::Counter(
      static_cast<double>(bench::EightVoiceFramesPerBlock),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  if (!bench::eightVoicesSound()) state.SkipWithError("a voice fell silent");
}

void renderEightLoopedVoices(benchmark::State& state, Panning panning, MixPath path) {
  const MixPath pathBefore = mixPath();
  if (!useMixPath(path)) {
    state.SkipWithError("not on this target or processor");
    return;
  }
  if (bench::startEightLoopedVoices(panning)) {
    renderBlocks(state);
  } else {
    state.SkipWithError("no memory for the samples");
  }
  sampleStore().clear();
  useMixPath(pathBefore);
}

void BM_RenderEightLoopedVoices(benchmark::State& state, MixPath path) {
  renderEightLoopedVoices(state, Panning::Spread, path);
}
BENCHMARK_CAPTURE(BM_RenderEightLoopedVoices, avx2, MixPath::Avx2);
BENCHMARK_CAPTURE(BM_RenderEightLoopedVoices, sse2, MixPath::Sse2);
BENCHMARK_CAPTURE(BM_RenderEightLoopedVoices, plain, MixPath::Plain);

// The same with the voices' levels taken (keepVoiceLevels), as a player that
// shows level meters renders.
void BM_RenderEightLoopedVoicesWithLevels(benchmark::State& state, MixPath path) {
  keepVoiceLevels(true);
  renderEightLoopedVoices(state, Panning::Spread, path);
  keepVoiceLevels(false);
}
BENCHMARK_CAPTURE(BM_RenderEightLoopedVoicesWithLevels, avx2, MixPath::Avx2);
BENCHMARK_CAPTURE(BM_RenderEightLoopedVoicesWithLevels, plain, MixPath::Plain);

void BM_RenderEightLoopedHardPannedVoices(benchmark::State& state, MixPath path) {
  renderEightLoopedVoices(state, Panning::Hard, path);
}
BENCHMARK_CAPTURE(BM_RenderEightLoopedHardPannedVoices, avx2, MixPath::Avx2);
BENCHMARK_CAPTURE(BM_RenderEightLoopedHardPannedVoices, sse2, MixPath::Sse2);
BENCHMARK_CAPTURE(BM_RenderEightLoopedHardPannedVoices, plain, MixPath::Plain);

// Four voices of music (at the music's volume 200) and four sound effects
// started by playEffect (at the effects' volume 200), with the steps,
// pannings and loops of the benchmark of eight voices above: a voice frame
// should cost what it costs there.
void BM_RenderFourMusicAndFourEffectVoices(benchmark::State& state) {
  using bench::LoopedSampleLength;
  sampleStore().clear();
  std::vector<std::uint8_t> data(LoopedSampleLength);
  std::array<std::uint16_t, VoiceTableSize> slots{};
  for (std::size_t slot = 0; slot < VoiceTableSize; ++slot) {
    for (std::uint32_t i = 0; i < LoopedSampleLength; ++i) data[i] = bench::loopedSampleByte(slot, i);
    MemoryInputStream stream(data);
    slots[slot] = loadSampleData(stream, LoopedSampleLength, bench::loopStart(static_cast<std::uint32_t>(slot)),
                                 LoopedSampleLength, FlagSigned | FlagLooped);
  }
  outputConfig().voiceCount = VoiceTableSize;
  resetVoices();
  setMusicVolume(200);
  setEffectsVolume(200);
  for (std::uint32_t v = 0; v < MusicVoices; ++v) {
    setVoiceFrequency(v, bench::EightVoiceFrequencies[v]);
    setVoiceVolume(v, bench::eightVoiceVolume(v));
    setVoicePanning(v, bench::spreadPanning(v));
    playVoice(v, slots[v], 0, LoopedSampleLength, bench::loopStart(v), LoopedSampleLength, FlagLooped);
  }
  for (std::uint32_t v = MusicVoices; v < VoiceTableSize; ++v) {
    const auto pan = static_cast<std::uint8_t>(bench::spreadPanning(v));
    if (!playEffect(slots[v], bench::EightVoiceFrequencies[v], 64, pan, 0)) {
      state.SkipWithError("an effect was refused");
    }
  }
  renderBlocks(state);
  releaseEffectVoices();
  setMusicVolume(FullGroupVolume);
  setEffectsVolume(FullGroupVolume);
  sampleStore().clear();
}
BENCHMARK(BM_RenderFourMusicAndFourEffectVoices);

}  // namespace
