// Writes the seed corpora of the fuzz targets, each a handful of small files
// that between them reach every branch the targets start from:
//   OUTDIR/loader/*         MOD modules built with the tests' ModBuilder
//   OUTDIR/sample_reader/*  control header and data (layout in
//                           sample_reader_fuzz_target.cpp)
//
// Usage: make_fuzz_seeds OUTDIR   (the checked-in seeds are fuzz/corpus)

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/mod_builder.h"

namespace {

namespace fs = std::filesystem;
using tunepak::testing::ModBuilder;
using tunepak::testing::ModCell;
using tunepak::testing::ModSample;

bool writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* out = std::fopen(path.string().c_str(), "wb");
  if (out == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && ok;
}

std::vector<std::int8_t> ramp(int length, int step) {
  std::vector<std::int8_t> out;
  for (int i = 0; i < length; ++i) out.push_back(static_cast<std::int8_t>((i * step) & 0xFF));
  return out;
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> loaderSeeds() {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> seeds;

  seeds.emplace_back("empty-pattern", ModBuilder().build());

  // Notes, instruments, every effect number, repeated rows that fold.
  ModBuilder tune;
  tune.orders({0, 1, 0});
  const std::uint16_t periods[] = {1712, 856, 428, 214, 113, 56, 55, 4095, 0, 430};
  for (int row = 0; row < 64; ++row) {
    tune.cell(0, row, row % 4, ModCell{static_cast<std::uint8_t>(1 + row % 31), periods[row % 10],
                                       static_cast<std::uint8_t>(row % 16), static_cast<std::uint8_t>(row * 7)});
  }
  for (int row = 0; row < 20; ++row) tune.cell(1, row, 0, ModCell{1, 428, 0, 0});
  tune.rawCell(1, 30, 2, {0xFF, 0xFF, 0xFF, 0xFF});
  tune.sample(0, ModSample{ramp(64, 3), 0, 64, 4, 8, {}});        // looped
  tune.sample(1, ModSample{ramp(40, -5), 0x0F, 32, 0, 0, {}});    // one-shot, finetune -1
  tune.sample(4, ModSample{ramp(10, 1), 0x08, 255, 2, 2, {}});    // short loop
  seeds.emplace_back("tune", tune.build());

  // Each of the other signatures, with a sample whose loop starts past its end.
  const char* signatures[] = {"M!K!", "FLT4", "4CHN", "    "};
  for (const char* signature : signatures) {
    ModBuilder mod;
    mod.signature(signature).orders({2});
    mod.cell(2, 5, 1, ModCell{17, 640, 0xC, 0x40});
    mod.sample(16, ModSample{ramp(20, 11), 0, 48, 30, 4, {}});
    std::string name = std::string("signature-") + (signature[0] == ' ' ? "spaces" : signature);
    seeds.emplace_back(name, mod.build());
  }

  // The header alone: every pattern byte reads past the end.
  std::vector<std::uint8_t> headerOnly = ModBuilder().build();
  headerOnly.resize(1084);
  seeds.emplace_back("header-only", headerOnly);

  // A sample header that claims more data than the file has.
  ModBuilder cut;
  cut.sample(0, ModSample{ramp(16, 9), 0, 64, 0, 0, std::uint16_t{400}});
  seeds.emplace_back("sample-cut-short", cut.build());

  // Not recognised: lower-case signature, and too short for one.
  seeds.emplace_back("lower-case-signature", ModBuilder().signature("m.k.").build());
  std::vector<std::uint8_t> shortFile = ModBuilder().build();
  shortFile.resize(1083);
  seeds.emplace_back("too-short", shortFile);
  return seeds;
}

// Control header of the sample reader target, then the data.
std::vector<std::uint8_t> sampleSeed(std::uint16_t flags, std::uint32_t length, std::uint32_t loopStart,
                                     std::uint32_t loopEnd, std::uint8_t prefill, std::uint8_t freed,
                                     bool heapRefuses, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out;
  out.push_back(static_cast<std::uint8_t>(flags));
  out.push_back(static_cast<std::uint8_t>(flags >> 8));
  for (int i = 0; i < 3; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(loopStart >> (8 * i)));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(loopEnd >> (8 * i)));
  out.push_back(prefill);
  out.push_back(freed);
  out.push_back(heapRefuses ? 1 : 0);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<std::uint8_t> bytes(int count, int step) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(i * step + 1));
  return out;
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> sampleReaderSeeds() {
  constexpr std::uint8_t None = 255;  // freed slot: none
  return {
      {"signed-one-shot", sampleSeed(0x02, 3, 0, 0, 0, None, false, {0x10, 0x20, 0x30})},
      {"unsigned", sampleSeed(0x00, 4, 0, 0, 0, None, false, {0x80, 0xFF, 0x00, 0x7F})},
      {"unsigned-delta", sampleSeed(0x04, 3, 0, 0, 0, None, false, {0x10, 0x10, 0x10})},
      {"16-bit-swapped", sampleSeed(0x0B, 10, 0, 0, 0, None, false, bytes(20, 17))},
      {"forward-loop", sampleSeed(0x12, 12, 4, 8, 0, None, false, bytes(12, 1))},
      {"short-forward-loop", sampleSeed(0x12, 12, 6, 7, 0, None, false, bytes(12, 1))},
      {"ping-pong-loop", sampleSeed(0x32, 20, 4, 20, 0, None, false, bytes(20, 1))},
      {"ping-pong-without-loop", sampleSeed(0x22, 8, 0, 8, 0, None, false, bytes(8, 3))},
      {"loop-past-end", sampleSeed(0x12, 8, 0x80000000u, 0x80000010u, 0, None, false, bytes(8, 5))},
      {"long-delta", sampleSeed(0x06, 8100, 0, 0, 0, None, false, bytes(9000, 7))},
      {"16-bit-delta-cut", sampleSeed(0x05, 1500, 100, 1400, 0, None, false, bytes(1000, 13))},
      {"hole-in-store", sampleSeed(0x02, 5, 0, 0, 5, 2, false, bytes(5, 1))},
      {"store-full", sampleSeed(0x02, 5, 0, 0, 128, None, false, bytes(5, 1))},
      {"heap-refuses", sampleSeed(0x02, 5, 0, 0, 3, None, true, bytes(5, 1))},
  };
}

bool writeCorpus(const fs::path& dir, const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& seeds) {
  std::error_code error;
  fs::create_directories(dir, error);
  for (const auto& [name, content] : seeds) {
    if (!writeFile(dir / name, content)) {
      std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", (dir / name).string().c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds OUTDIR\n");
    return 2;
  }
  const fs::path root(argv[1]);
  bool ok = writeCorpus(root / "loader", loaderSeeds()) && writeCorpus(root / "sample_reader", sampleReaderSeeds());
  return ok ? 0 : 1;
}
