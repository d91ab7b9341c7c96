// How long the mixer takes per voice per output frame, with all 8 voices
// sounding looped samples at different steps, volumes and pannings: spread
// over the stereo field, and hard left or right as a converted song's
// channels are panned (each voice then heard in one channel only).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include <tunepak/base/heap.h>
#include <tunepak/samples/sample_store.h>
#include <tunepak/sound/mixer.h>
#include <tunepak/base/output_config.h>
#include <tunepak/sound/voices.h>

namespace {

using namespace tunepak;

constexpr std::uint32_t SampleLength = 20000;

void loadLoopedSamples() {
  for (std::size_t slot = 0; slot < VoiceTableSize; ++slot) {
    SampleBlock block = ByteBlock::allocate(SampleLength + GuardSize);
    for (std::uint32_t i = 0; i < SampleLength; ++i) {
      block.data()[i] = static_cast<std::uint8_t>((i * (slot + 3)) ^ (i >> 3));
    }
    sampleStore().slots[slot] = std::move(block);
  }
}

// Renders blocks of eight looped voices, voice v panned panning(v).
template <typename Panning>
void renderEightLoopedVoices(benchmark::State& state, Panning panning) {
  sampleStore().clear();
  loadLoopedSamples();
  outputConfig().voiceCount = VoiceTableSize;
  resetVoices();
  const std::uint32_t frequencies[] = {8363, 11025, 16726, 21600, 22050, 33452, 44100, 4181};
  for (std::uint32_t v = 0; v < VoiceTableSize; ++v) {
    setVoiceFrequency(v, frequencies[v]);
    setVoiceVolume(v, 40 + 25 * v);
    setVoicePanning(v, panning(v));
    playVoice(v, static_cast<std::uint16_t>(v), 0, SampleLength, 1000 + 100 * v, SampleLength,
              FlagLooped);
  }
  std::array<std::uint8_t, BlockBytes> block{};
  for (auto _ : state) {
    renderBlock(block.data(), BlockBytes);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  const double voiceFrames = static_cast<double>(VoiceTableSize * BlockFrames);
  state.counters["voice_frames"] = benchmark::Counter(
      voiceFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  for (const Voice& v : voices) {
    if (v.active == 0) state.SkipWithError("a voice fell silent");
  }
  sampleStore().clear();
}

void BM_RenderEightLoopedVoices(benchmark::State& state) {
  renderEightLoopedVoices(state, [](std::uint32_t v) { return 30 * v + 10; });
}
BENCHMARK(BM_RenderEightLoopedVoices);

// Left, right, right, left, as the channels of a converted song.
void BM_RenderEightLoopedHardPannedVoices(benchmark::State& state) {
  renderEightLoopedVoices(state, [](std::uint32_t v) { return ((v + 1) & 2) != 0 ? 255u : 0u; });
}
BENCHMARK(BM_RenderEightLoopedHardPannedVoices);

}  // namespace
