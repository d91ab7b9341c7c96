// Speed of the converter's parts and of a whole conversion.
//
//   converter_bench                         run the benchmarks
//   converter_bench --write-large-module F  write the large module used here to F
//   converter_bench --write-module PATTERNS SAMPLES LENGTH F
//                                           write a module of that many busy
//                                           patterns and looped samples of
//                                           LENGTH bytes (even, 2..131070) to F
//
// bench/fresh_process_ratio.py times the tool on such modules against cp,
// each a fresh process; bench/peak_memory.sh measures the large module's
// peak memory.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <tunepak/loader/load_sequence.h>
#include <tunepak/loader/mod_reader.h>
#include <tunepak/loader/track_encoder.h>
#include <tunepak/samples/sample_store.h>
#include "tests/support/global_state.h"
#include "tests/support/mod_builder.h"
#include <tunepak/writer/converted_module_writer.h>
#include <tunepak/writer/mod_conversion.h>

namespace {

using namespace tunepak;
using tunepak::testing::ModBuilder;
using tunepak::testing::ModCell;
using tunepak::testing::ModSample;
using Bytes = std::vector<std::uint8_t>;

// `patterns` (1..256) patterns of busy cells and `samples` (0..31) looped
// samples of `sampleLength` bytes each.
Bytes benchModule(int patterns, int samples, std::size_t sampleLength) {
  ModBuilder mod;
  for (int i = 0; i < 128; ++i) mod.order(i, static_cast<std::uint8_t>((i * 2 + 1) % patterns));
  mod.order(127, static_cast<std::uint8_t>(patterns - 1));
  std::uint32_t noise = 1;
  for (int p = 0; p < patterns; ++p) {
    for (int row = 0; row < 64; ++row) {
      for (int ch = 0; ch < 4; ++ch) {
        noise = noise * 1664525u + 1013904223u;
        if ((noise >> 28) < 6) continue;  // some empty cells
        mod.cell(p, row, ch,
                 ModCell{static_cast<std::uint8_t>(1 + (noise >> 8) % 31), PeriodTable[(noise >> 12) % 60],
                         static_cast<std::uint8_t>((noise >> 4) % 16), static_cast<std::uint8_t>(noise >> 16)});
      }
    }
  }
  const auto words = static_cast<std::uint16_t>(sampleLength / 2);
  const auto loopStart = std::min<std::uint16_t>(100, words / 4);
  const auto loopLength = std::min<std::uint16_t>(30000, static_cast<std::uint16_t>(words - loopStart));
  for (int s = 0; s < samples; ++s) {
    std::vector<std::int8_t> data(sampleLength);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::int8_t>((i * (s + 3)) & 0xFF);
    mod.sample(s, ModSample{data, 0, 64, loopStart, loopLength, {}});
  }
  return mod.build();
}

// 256 patterns of busy cells and 31 samples of 131070 bytes each: the largest
// module the format allows.
Bytes largeModule() { return benchModule(256, 31, 131070); }

void writeBytes(const char* path, const Bytes& bytes) {
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
}

void BM_ReadSampleSigned8Bit(benchmark::State& state) {
  tunepak::testing::resetGlobalState();
  Bytes input(131070, 0x42);
  for (auto _ : state) {
    MemoryInputStream stream(input);
    std::uint16_t slot = loadSampleData(stream, static_cast<std::uint32_t>(input.size()), 0, 0, FlagSigned);
    benchmark::DoNotOptimize(sampleStore().block(slot)->data());
    freeSample(slot);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ReadSampleSigned8Bit);

void BM_ReadSample16BitDelta(benchmark::State& state) {
  tunepak::testing::resetGlobalState();
  Bytes input(2 * 131070, 0x03);
  for (auto _ : state) {
    MemoryInputStream stream(input);
    std::uint16_t slot = loadSampleData(stream, 131070, 0, 0, Flag16Bit | FlagSigned | FlagDelta);
    benchmark::DoNotOptimize(sampleStore().block(slot)->data());
    freeSample(slot);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ReadSample16BitDelta);

void BM_EncodeTrack(benchmark::State& state) {
  tunepak::testing::resetGlobalState();
  workingRecord().clear();
  workingRecord().channelCount = 4;
  Bytes mod = largeModule();
  const std::uint8_t* pattern = mod.data() + ModHeaderSize;
  openTrackEncoder();
  int channel = 0;
  for (auto _ : state) {
    TrackBlock block = encodeTrack(pattern + 4 * channel);
    benchmark::DoNotOptimize(block.data());
    channel = (channel + 1) % 4;
  }
  closeTrackEncoder();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeTrack);

// The 1024 different tracks of the large module's patterns in turn, each by
// itself (encodeTrack): unlike one track encoded again and again, the branch
// predictor cannot learn them.
void BM_EncodeManyTracks(benchmark::State& state) {
  tunepak::testing::resetGlobalState();
  workingRecord().clear();
  workingRecord().channelCount = 4;
  Bytes mod = largeModule();
  const std::uint8_t* patterns = mod.data() + ModHeaderSize;
  constexpr int Tracks = 256 * 4;
  openTrackEncoder();
  int track = 0;
  for (auto _ : state) {
    TrackBlock block = encodeTrack(patterns + 1024 * (track / 4) + 4 * (track % 4));
    benchmark::DoNotOptimize(block.data());
    track = (track + 1) % Tracks;
  }
  closeTrackEncoder();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeManyTracks);

// The 256 different patterns of the large module in turn, four tracks each,
// as the MOD reader encodes them, on the encoder's path given as the
// argument (TrackEncoderPath); counted in tracks, as BM_EncodeManyTracks.
void BM_EncodeManyPatterns(benchmark::State& state) {
  tunepak::testing::resetGlobalState();
  const TrackEncoderPath chosen = trackEncoderPath();
  const auto path = static_cast<TrackEncoderPath>(state.range(0));
  if (!useTrackEncoderPath(path)) {
    state.SkipWithError("the processor does not run this path");
    return;
  }
  state.SetLabel(trackEncoderPathName(path));
  workingRecord().clear();
  workingRecord().channelCount = 4;
  Bytes mod = largeModule();
  const std::uint8_t* patterns = mod.data() + ModHeaderSize;
  constexpr int Patterns = 256;
  openTrackEncoder();
  int pattern = 0;
  TrackBlock tracks[4];
  for (auto _ : state) {
    encodePattern(patterns + 1024 * pattern, tracks);
    benchmark::DoNotOptimize(tracks[0].data());
    pattern = (pattern + 1) % Patterns;
  }
  closeTrackEncoder();
  useTrackEncoderPath(chosen);
  state.SetItemsProcessed(4 * state.iterations());
}
BENCHMARK(BM_EncodeManyPatterns)
    ->Arg(static_cast<int>(TrackEncoderPath::FourLanes))
    ->Arg(static_cast<int>(TrackEncoderPath::Sse2))
    ->Arg(static_cast<int>(TrackEncoderPath::Avx2));

// The whole conversion in memory, as a host or the page converts: the large
// module's bytes in, its converted file's bytes out.
void BM_ConvertLargeModuleInMemory(benchmark::State& state) {
  tunepak::testing::resetGlobalState();
  const Bytes mod = largeModule();
  Bytes file;
  std::string error;
  for (auto _ : state) {
    if (!convertModBytes(mod, file, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(file.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mod.size()));
}
BENCHMARK(BM_ConvertLargeModuleInMemory)->Unit(benchmark::kMicrosecond);

// Its yardstick: memcpy of the same bytes, into a buffer written before.
void BM_MemcpyLargeModule(benchmark::State& state) {
  const Bytes mod = largeModule();
  Bytes copy(mod.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), mod.data(), mod.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mod.size()));
}
BENCHMARK(BM_MemcpyLargeModule)->Unit(benchmark::kMicrosecond);

struct LargeModuleFiles {
  std::filesystem::path input, output;
  std::size_t size;
  LargeModuleFiles() {
    auto dir = std::filesystem::temp_directory_path();
    input = dir / "tunepak-bench-large.mod";
    output = dir / "tunepak-bench-large.out";
    Bytes bytes = largeModule();
    size = bytes.size();
    writeBytes(input.string().c_str(), bytes);
  }
  ~LargeModuleFiles() {
    std::filesystem::remove(input);
    std::filesystem::remove(output);
  }
};

// Loading and writing the large module, file to file, as the tool does.
void BM_ConvertLargeModule(benchmark::State& state) {
  LargeModuleFiles files;
  for (auto _ : state) {
    tunepak::testing::resetGlobalState();
    registerFormatHandler(&modFormatHandler());
    auto record = loadModuleFile(files.input.string().c_str());
    writeConvertedModule(files.output.string().c_str(), *record);
    destroyModule(std::move(record));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files.size));
}
BENCHMARK(BM_ConvertLargeModule)->Unit(benchmark::kMillisecond);

// The yardstick: copying the same file through a temporary and a rename.
void BM_CopyLargeModule(benchmark::State& state) {
  LargeModuleFiles files;
  Bytes buffer(1 << 16);
  for (auto _ : state) {
    std::FILE* in = std::fopen(files.input.string().c_str(), "rb");
    auto temporary = files.output;
    temporary += ".tmp";
    std::FILE* out = std::fopen(temporary.string().c_str(), "wb");
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) std::fwrite(buffer.data(), 1, n, out);
    std::fclose(in);
    std::fclose(out);
    std::filesystem::rename(temporary, files.output);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files.size));
}
BENCHMARK(BM_CopyLargeModule)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-large-module") == 0) {
    writeBytes(argv[2], largeModule());
    return 0;
  }
  if (argc == 6 && std::strcmp(argv[1], "--write-module") == 0) {
    int patterns = std::atoi(argv[2]);
    int samples = std::atoi(argv[3]);
    long length = std::atol(argv[4]);
    if (patterns < 1 || patterns > 256 || samples < 0 || samples > 31 || length < 2 || length > 131070 ||
        length % 2 != 0) {
      std::fprintf(stderr, "converter_bench: --write-module PATTERNS (1..256) SAMPLES (0..31) LENGTH (even, 2..131070) FILE\n");
      return 2;
    }
    writeBytes(argv[5], benchModule(patterns, samples, static_cast<std::size_t>(length)));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
