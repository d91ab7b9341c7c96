// Writes the seed corpora of the fuzz targets, each a handful of small files
// that between them reach every branch the targets start from:
//   OUTDIR/loader/*         MOD modules built with the tests' ModBuilder
//   OUTDIR/sample_reader/*  control header and data (layout in
//                           sample_reader_fuzz_target.cpp)
//   OUTDIR/playback/*       host programs (fuzz/playback_program.h) playing
//                           samples cut from a ModBuilder module
//
// Usage: make_fuzz_seeds OUTDIR   (the checked-in seeds are fuzz/corpus)

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/playback_program.h"
#include "tests/support/mod_builder.h"

namespace {

namespace fs = std::filesystem;
using tunepak::testing::ModBuilder;
using tunepak::testing::ModCell;
using tunepak::testing::ModSample;
using tunepak::fuzz::PlaybackOp;
using tunepak::fuzz::PlaybackProgramWriter;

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

// Sample data as a module carries it: the bytes after the pattern of a
// one-pattern ModBuilder module with a looped and a one-shot sample.
std::vector<std::uint8_t> moduleSampleData(std::size_t& firstLength) {
  ModBuilder mod;
  mod.sample(0, ModSample{ramp(64, 4), 0, 64, 4, 16, {}});
  mod.sample(1, ModSample{ramp(100, -3), 0, 64, 0, 0, {}});
  std::vector<std::uint8_t> file = mod.build();
  firstLength = 64;
  return std::vector<std::uint8_t>(file.begin() + 1084 + 1024, file.end());
}

// Header: devices (channels, 16-bit formats), refusals, voiceCount, outputFlags.
PlaybackProgramWriter programHeader(std::uint8_t devices, std::uint8_t refusals, std::uint8_t voiceCount) {
  PlaybackProgramWriter w;
  w.u8(devices);
  for (int d = 0; d < devices; ++d) w.u8(1).u8(1);
  w.u8(refusals).u8(voiceCount).u8(1);
  return w;
}

void loadSample(PlaybackProgramWriter& w, const std::vector<std::uint8_t>& data, std::uint32_t loopStart,
                std::uint32_t loopEnd, std::uint16_t flags) {
  w.op(PlaybackOp::LoadSample).u16(static_cast<std::uint32_t>(data.size())).number(loopStart).number(loopEnd).u16(flags);
  w.u16(static_cast<std::uint32_t>(data.size()));
  for (std::uint8_t b : data) w.u8(b);
}

void playVoice(PlaybackProgramWriter& w, std::uint32_t voice, std::uint16_t slot, std::uint32_t begin, std::uint32_t end,
               std::uint32_t loopStart, std::uint32_t loopEnd, std::uint16_t flags) {
  w.op(PlaybackOp::PlayVoice).number(voice).u16(slot).number(begin).number(end).number(loopStart).number(loopEnd).u16(flags);
}

void tune(PlaybackProgramWriter& w, std::uint32_t voice, std::uint32_t frequency, std::uint32_t volume,
          std::uint32_t panning) {
  w.op(PlaybackOp::SetFrequency).number(voice).number(frequency);
  w.op(PlaybackOp::SetVolume).number(voice).number(volume);
  w.op(PlaybackOp::SetPanning).number(voice).number(panning);
}

void playAndTick(PlaybackProgramWriter& w, int periods) {
  for (int i = 0; i < periods; ++i) w.op(PlaybackOp::PlayDevice).u16(432).op(PlaybackOp::Tick);
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> playbackSeeds() {
  std::size_t firstLength = 0;
  const std::vector<std::uint8_t> data = moduleSampleData(firstLength);
  const std::vector<std::uint8_t> looped(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(firstLength));
  const std::vector<std::uint8_t> oneShot(data.begin() + static_cast<std::ptrdiff_t>(firstLength), data.end());
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> seeds;

  // The host's order: samples, open, start, voices, playing, stop, close.
  PlaybackProgramWriter song = programHeader(3, 0, 4);
  song.op(PlaybackOp::DetectDevice);
  loadSample(song, looped, 8, 40, 0x12);
  loadSample(song, oneShot, 0, 0, 0x02);
  song.op(PlaybackOp::OpenDevice);  // resets the voices: tune them after it
  playVoice(song, 0, 0, 0, 64, 8, 40, 0x10);
  tune(song, 0, 21600, 64, 128);
  playVoice(song, 1, 1, 0, 100, 0, 0, 0);
  tune(song, 1, 8363, 255, 0);
  song.op(PlaybackOp::StartOutput);
  playAndTick(song, 24);
  song.op(PlaybackOp::Render).number(864).op(PlaybackOp::Update).op(PlaybackOp::StopOutput).op(PlaybackOp::CloseDevice);
  seeds.emplace_back("song", song.bytes);

  // Voices, slots, positions and frequencies outside every range.
  PlaybackProgramWriter wild = programHeader(1, 0, 255);
  loadSample(wild, oneShot, 0, 0, 0x02);
  playVoice(wild, 7, 200, 0, 100, 0, 0, 0);
  playVoice(wild, 2, 0, 0xFFFFFFF0u, 0x7FFFFFFFu, 5, 0xFFFFFFFFu, 0x10);
  playVoice(wild, 3, 0, 90, 5000, 0, 0, 0);
  playVoice(wild, 300, 0, 0, 100, 0, 0, 0);
  tune(wild, 2, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
  tune(wild, 3, 262143, 255, 255);
  tune(wild, 7, 1, 64, 64);
  wild.op(PlaybackOp::Render).number(0).op(PlaybackOp::Render).number(0xFFFFFFFFu);
  seeds.emplace_back("out-of-range", wild.bytes);

  // A slot freed while a voice plays it, then played again while empty.
  PlaybackProgramWriter freed = programHeader(1, 0, 2);
  loadSample(freed, looped, 4, 20, 0x32);
  playVoice(freed, 0, 0, 0, 64, 4, 20, 0x30);
  tune(freed, 0, 44100, 200, 30);
  freed.op(PlaybackOp::Render).number(864).op(PlaybackOp::FreeSample).u16(0).op(PlaybackOp::Render).number(864);
  playVoice(freed, 0, 0, 0, 64, 4, 20, 0x10);
  freed.op(PlaybackOp::Render).number(864).op(PlaybackOp::FreeSample).u16(60000);
  seeds.emplace_back("free-while-playing", freed.bytes);

  // Voice operations from inside a block, through MixTickHook; their
  // arguments follow the render that runs the hook.
  PlaybackProgramWriter hook = programHeader(2, 0, 8);
  loadSample(hook, oneShot, 0, 0, 0x02);
  hook.op(PlaybackOp::QueueHookCall).u8(3).op(PlaybackOp::QueueHookCall).u8(1);
  hook.op(PlaybackOp::Render).number(864);
  hook.number(5).u16(0).number(0).number(100).number(0).number(0).u16(0);  // playVoice(5, ...)
  hook.number(5).number(30000);                                            // setVoiceFrequency(5, 30000)
  hook.op(PlaybackOp::Render).number(864);
  seeds.emplace_back("hook-calls", hook.bytes);

  // The device calls out of order, and with no device, timer or memory.
  PlaybackProgramWriter order = programHeader(0, 0, 1);
  order.op(PlaybackOp::StartOutput).op(PlaybackOp::StopOutput).op(PlaybackOp::Tick);
  order.op(PlaybackOp::OpenDevice).op(PlaybackOp::StartOutput).op(PlaybackOp::StartOutput);
  playAndTick(order, 3);
  order.op(PlaybackOp::CloseDevice).op(PlaybackOp::Tick).op(PlaybackOp::PlayDevice).u16(5000);
  order.op(PlaybackOp::StopOutput).op(PlaybackOp::CloseDevice);
  seeds.emplace_back("out-of-order", order.bytes);

  PlaybackProgramWriter refused = programHeader(3, 3, 8);
  refused.op(PlaybackOp::OpenDevice).op(PlaybackOp::StartOutput).op(PlaybackOp::Tick).op(PlaybackOp::CloseDevice);
  seeds.emplace_back("refused-timer-and-memory", refused.bytes);
  return seeds;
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
  bool ok = writeCorpus(root / "loader", loaderSeeds()) && writeCorpus(root / "sample_reader", sampleReaderSeeds()) &&
            writeCorpus(root / "playback", playbackSeeds());
  return ok ? 0 : 1;
}
