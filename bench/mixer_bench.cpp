// How long the mixer takes per voice per output frame, with all 8 voices
// sounding looped samples at different steps, volumes and pannings: spread
// over the stereo field, and hard left or right as a converted song's
// channels are panned (each voice then heard in one channel only).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include <tunepak/base/heap.h>
#include <tunepak/samples/sample_store.h>
#include <tunepak/base/input_stream.h>
#include <tunepak/sound/effect_voices.h>
#include <tunepak/sound/mix_levels.h>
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

// Renders blocks of the eight voices set up, timing each; the time per
// voice and frame is the counter voice_frames.
void renderBlocks(benchmark::State& state) {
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
  renderBlocks(state);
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

// Four voices of music (at the music's volume 200) and four sound effects
// started by playEffect (at the effects' volume 200), with the steps,
// pannings and loops of the benchmark of eight voices above: a voice frame
// should cost what it costs there.
void BM_RenderFourMusicAndFourEffectVoices(benchmark::State& state) {
  sampleStore().clear();
  std::vector<std::uint8_t> data(SampleLength);
  std::array<std::uint16_t, VoiceTableSize> slots{};
  for (std::size_t slot = 0; slot < VoiceTableSize; ++slot) {
    for (std::uint32_t i = 0; i < SampleLength; ++i) data[i] = static_cast<std::uint8_t>((i * (slot + 3)) ^ (i >> 3));
    MemoryInputStream stream(data);
    slots[slot] = loadSampleData(stream, SampleLength, 1000 + 100 * static_cast<std::uint32_t>(slot), SampleLength,
                                 FlagSigned | FlagLooped);
  }
  outputConfig().voiceCount = VoiceTableSize;
  resetVoices();
  setMusicVolume(200);
  setEffectsVolume(200);
  const std::uint32_t frequencies[] = {8363, 11025, 16726, 21600, 22050, 33452, 44100, 4181};
  for (std::uint32_t v = 0; v < MusicVoices; ++v) {
    setVoiceFrequency(v, frequencies[v]);
    setVoiceVolume(v, 40 + 25 * v);
    setVoicePanning(v, 30 * v + 10);
    playVoice(v, slots[v], 0, SampleLength, 1000 + 100 * v, SampleLength, FlagLooped);
  }
  for (std::uint32_t v = MusicVoices; v < VoiceTableSize; ++v) {
    if (!playEffect(slots[v], frequencies[v], 64, static_cast<std::uint8_t>(30 * v + 10), 0)) {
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
