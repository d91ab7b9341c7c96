// How long the mixer takes per voice per output frame, with all 8 voices
// sounding looped samples at different steps, volumes and pannings.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "base/heap.h"
#include "samples/sample_store.h"
#include "sound/mixer.h"
#include "base/output_config.h"
#include "sound/voices.h"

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

void BM_RenderEightLoopedVoices(benchmark::State& state) {
  sampleStore().clear();
  loadLoopedSamples();
  outputConfig().voiceCount = VoiceTableSize;
  resetVoices();
  const std::uint32_t frequencies[] = {8363, 11025, 16726, 21600, 22050, 33452, 44100, 4181};
  for (std::uint32_t v = 0; v < VoiceTableSize; ++v) {
    setVoiceFrequency(v, frequencies[v]);
    setVoiceVolume(v, 40 + 25 * v);
    setVoicePanning(v, 30 * v + 10);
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
BENCHMARK(BM_RenderEightLoopedVoices);

}  // namespace
