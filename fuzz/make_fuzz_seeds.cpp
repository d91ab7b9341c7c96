// Writes the seed corpora of the fuzz targets, each a handful of small files
// that between them reach every branch the targets start from:
//   OUTDIR/loader/*         MOD modules built with the tests' ModBuilder
//   OUTDIR/sample_reader/*  control header and data (layout in
//                           sample_reader_fuzz_target.cpp)
//   OUTDIR/playback/*       host programs (fuzz/playback_program.h) playing
//                           samples cut from a ModBuilder module
//   OUTDIR/sequencer/*      options, budget and seek bytes (layout in
//                           sequencer_fuzz_target.cpp), then a ModBuilder
//                           module or its converted file
//   OUTDIR/unpack/*         the converted files of the loader's modules
//
// Usage: make_fuzz_seeds OUTDIR   (the checked-in seeds are fuzz/corpus)

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/playback_program.h"
#include <tunepak/loader/track_encoder.h>
#include "tests/support/mod_builder.h"
#include <tunepak/writer/mod_conversion.h>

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

// The converted file of a module, as the tool makes it.
std::vector<std::uint8_t> converted(const ModBuilder& mod) {
  std::vector<std::uint8_t> file;
  std::string error;
  if (!tunepak::convertModBytes(mod.build(), file, error)) std::fprintf(stderr, "make_fuzz_seeds: %s\n", error.c_str());
  return file;
}

std::uint8_t u8(int value) { return static_cast<std::uint8_t>(value); }

// Songs that between them hold every note and instrument, every effect and
// parameter nibble, every speed and tempo, jumps and breaks forward, back
// and together, pattern loops and delays, and samples of many lengths and
// loops.
std::vector<std::pair<std::string, ModBuilder>> sequencerSongs() {
  std::vector<std::pair<std::string, ModBuilder>> songs;
  auto withSamples = [](ModBuilder& mod) {
    for (int s = 0; s < 31; ++s) {
      const int words = 1 + (s * 37) % 200;
      const auto loopStart = static_cast<std::uint16_t>(s % 3 == 0 ? 0 : (s * 13) % words);
      const auto loopLength = static_cast<std::uint16_t>(s % 4 == 1 ? 1 : 1 + (s * 7) % (words + 8));
      mod.sample(s, ModSample{ramp(2 * words, 3 + s), u8(s % 16), u8(s * 3), loopStart, loopLength, {}});
    }
  };

  // Every note with every instrument, a sample per slot.
  ModBuilder notes;
  notes.orders({0, 1});
  for (int i = 0; i < 2 * 64 * 4; ++i) {
    const int note = i % 61;  // 60: no note
    const std::uint16_t period = note < 60 ? tunepak::PeriodTable[static_cast<std::size_t>(note)] : 0;
    notes.cell(i / 256, (i / 4) % 64, i % 4, ModCell{u8(i % 32), period, 0, 0});
  }
  withSamples(notes);
  songs.emplace_back("every-note", notes);

  // Effects 0-A, C and E with many parameters; the E commands with every x.
  ModBuilder effects;
  effects.orders({0, 1, 2});
  effects.cell(0, 0, 3, ModCell{0, 0, 0xF, 0x03});  // short enough to be played to its end
  const int plain[] = {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xA, 0xC};
  const int params[] = {0x00, 0x01, 0x0F, 0x10, 0x37, 0x80, 0xF0, 0xFF};
  int at = 0;
  for (int e : plain) {
    for (int p : params) {
      const int row = at % 64, pattern = at / 64;
      effects.cell(pattern, row, at % 4, ModCell{u8(1 + at % 5), row % 3 == 0 ? std::uint16_t{428} : std::uint16_t{0},
                                                 u8(e), u8(p)});
      ++at;
    }
  }
  for (int x = 0; x < 16; ++x) {
    if (x == 6 || x == 0xE) continue;  // loops and delays have songs of their own
    for (int y : {0, 1, 3, 15}) {
      const int row = at % 64, pattern = at / 64;
      effects.cell(pattern % 3, row, (at + 1) % 4, ModCell{u8(1 + at % 5), 214, 0xE, u8(x << 4 | y)});
      ++at;
    }
  }
  withSamples(effects);
  songs.emplace_back("every-effect", effects);

  // Every speed, one per row, then every tempo at speed 1.
  ModBuilder tempos;
  tempos.orders({0, 1, 2, 3, 4});
  for (int p = 1; p < 32; ++p) tempos.cell(0, p - 1, p % 4, ModCell{1, 428, 0xF, u8(p)});
  tempos.cell(0, 31, 0, ModCell{2, 428, 0xF, 0x01});
  for (int t = 32; t < 256; ++t) tempos.cell(t / 64 + 1, t % 64, t % 4, ModCell{u8(1 + t % 31), 428, 0xF, u8(t)});
  withSamples(tempos);
  songs.emplace_back("every-speed-and-tempo", tempos);

  // Jumps forward and back, breaks to rows in range and out of it, both in
  // one row, a jump past the order list, on the last order.
  ModBuilder jumps;
  jumps.orders({0, 1, 2, 1, 3});
  jumps.cell(0, 3, 0, ModCell{1, 428, 0xB, 0x02});
  jumps.cell(2, 10, 1, ModCell{2, 428, 0xD, 0x32});
  jumps.cell(2, 10, 2, ModCell{0, 0, 0xB, 0x04});
  jumps.cell(1, 60, 3, ModCell{3, 214, 0xD, 0x99});
  jumps.cell(1, 20, 0, ModCell{0, 0, 0xD, 0x64});
  jumps.cell(3, 5, 0, ModCell{1, 428, 0xB, 0x00});
  jumps.cell(3, 6, 1, ModCell{1, 428, 0xB, 0x7F});
  jumps.cell(1, 2, 2, ModCell{4, 856, 0xF, 0x01});
  withSamples(jumps);
  songs.emplace_back("jumps-and-breaks", jumps);

  // Pattern loops: a loop in two channels at once, a loop back without its
  // start, a loop with a break in the same row, loops in consecutive patterns.
  ModBuilder loops;
  loops.orders({0, 1, 0});
  loops.cell(0, 0, 3, ModCell{0, 0, 0xF, 0x02});
  loops.cell(0, 4, 0, ModCell{1, 428, 0xE, 0x60});
  loops.cell(0, 8, 0, ModCell{0, 0, 0xE, 0x62});
  loops.cell(0, 6, 1, ModCell{2, 428, 0xE, 0x60});
  loops.cell(0, 9, 1, ModCell{0, 0, 0xE, 0x63});
  loops.cell(0, 20, 2, ModCell{3, 214, 0xE, 0x61});
  loops.cell(1, 0, 3, ModCell{1, 428, 0xE, 0x60});
  loops.cell(1, 3, 3, ModCell{0, 0, 0xE, 0x6F});
  loops.cell(1, 3, 2, ModCell{0, 0, 0xD, 0x10});
  loops.cell(1, 30, 0, ModCell{0, 0, 0xF, 0x01});
  withSamples(loops);
  songs.emplace_back("pattern-loops", loops);

  // Pattern delays with notes, note delays, retriggers and cuts, a delay in
  // a loop and one with a break.
  ModBuilder delays;
  delays.orders({0, 1});
  delays.cell(0, 0, 0, ModCell{1, 428, 0xE, 0xE3});
  delays.cell(0, 1, 1, ModCell{2, 428, 0xE, 0xD2});
  delays.cell(0, 2, 2, ModCell{3, 214, 0xE, 0x92});
  delays.cell(0, 3, 3, ModCell{4, 856, 0xE, 0xC1});
  delays.cell(0, 4, 0, ModCell{0, 0, 0xE, 0x60});
  delays.cell(0, 5, 1, ModCell{5, 428, 0xE, 0xEF});
  delays.cell(0, 6, 0, ModCell{0, 0, 0xE, 0x61});
  delays.cell(0, 7, 2, ModCell{6, 428, 0xE, 0xD9});
  delays.cell(0, 8, 3, ModCell{7, 428, 0xE, 0xE1});
  delays.cell(0, 8, 2, ModCell{0, 0, 0xD, 0x05});
  delays.cell(1, 5, 0, ModCell{1, 113, 0xE, 0x90});
  delays.cell(1, 6, 1, ModCell{2, 113, 0xE, 0xC0});
  delays.cell(1, 7, 2, ModCell{3, 113, 0xE, 0xD0});
  withSamples(delays);
  songs.emplace_back("pattern-delays", delays);

  // Samples at the edges: the shortest, a loop over the whole sample, a loop
  // reaching past the end, a two-byte loop, a long one-shot played from
  // offsets inside and past it.
  ModBuilder samples;
  samples.orders({0});
  samples.sample(0, ModSample{ramp(2, 50), 0, 64, 0, 0, {}});
  samples.sample(1, ModSample{ramp(64, 5), 0, 64, 0, 32, {}});
  samples.sample(2, ModSample{ramp(64, 7), 0, 64, 20, 40, {}});
  samples.sample(3, ModSample{ramp(64, 9), 0, 64, 31, 1, {}});
  samples.sample(4, ModSample{ramp(4000, 1), 0, 64, 0, 0, {}});
  samples.sample(5, ModSample{ramp(200, 3), 0, 64, 0, 0, std::uint16_t{0}});
  for (int row = 0; row < 64; ++row) {
    const int s = row % 7;
    samples.cell(0, row, row % 4, ModCell{u8(1 + s), tunepak::PeriodTable[static_cast<std::size_t>(row % 60)],
                                          s == 4 ? std::uint8_t{9} : std::uint8_t{0}, u8(row * 4)});
  }
  songs.emplace_back("sample-edges", samples);

  // A stop (F00) half-way, and an empty song.
  ModBuilder stop;
  stop.orders({0, 1});
  stop.cell(0, 0, 0, ModCell{1, 428, 0xF, 0x03});
  stop.cell(0, 12, 1, ModCell{0, 0, 0xF, 0x00});
  withSamples(stop);
  songs.emplace_back("stop", stop);
  songs.emplace_back("empty", ModBuilder());

  // Song lengths 0 (a pattern in the file that no position plays), 1 and 128.
  for (int length : {0, 1, 128}) {
    ModBuilder mod;
    std::vector<std::uint8_t> positions(static_cast<std::size_t>(std::max(length, 1)));
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = u8(i % 3);
    mod.orders(positions).songLength(u8(length));
    for (int p = 0; p < 3; ++p) {
      mod.cell(p, 0, p, ModCell{u8(1 + p), 428, 0xF, 0x01});
      mod.cell(p, 1, 0, ModCell{0, 0, 0xD, 0x00});  // two rows a position, so that 128 stay short
    }
    withSamples(mod);
    songs.emplace_back("length-" + std::to_string(length), mod);
  }

  // Orders past the song length that name patterns the song never plays.
  ModBuilder pastPatterns;
  pastPatterns.orders({0, 1, 5, 9, 3}).songLength(2);
  pastPatterns.cell(0, 0, 0, ModCell{1, 428, 0xF, 0x02});
  pastPatterns.cell(1, 4, 1, ModCell{2, 214, 0xB, 0x03});  // a jump to an order past the song length
  withSamples(pastPatterns);
  songs.emplace_back("orders-past-the-song", pastPatterns);

  // Jumps and breaks to every edge: the first and the last order, one past
  // it, the last order entry and past it, the first and last row and past it.
  ModBuilder edges;
  edges.orders({0, 1, 2, 3});
  const std::pair<std::uint8_t, std::uint8_t> jumpsTo[] = {{0xB, 0x03}, {0xD, 0x63}, {0xB, 0x00}, {0xD, 0x64},
                                                            {0xB, 0x04}, {0xB, 0x7F}, {0xB, 0xFF}, {0xD, 0x99}};
  for (int i = 0; i < 8; ++i) {
    edges.cell(i % 4, 2 + i, i % 4, ModCell{u8(1 + i), 428, jumpsTo[i].first, jumpsTo[i].second});
  }
  edges.cell(0, 0, 1, ModCell{0, 0, 0xF, 0x01});
  withSamples(edges);
  songs.emplace_back("jumps-to-every-edge", edges);
  return songs;
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> sequencerSeeds() {
  constexpr std::uint8_t Loop = 1, Module = 2, Restart = 4, Seek = 8;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> seeds;
  // Options, budget, the kinds of four seeks, a 16-bit value, counts; the file.
  auto seed = [&seeds](const std::string& name, std::uint8_t options, std::uint8_t budget, std::uint8_t seekKinds,
                       std::uint16_t seekValue, std::uint8_t seekCounts, const std::vector<std::uint8_t>& file) {
    std::vector<std::uint8_t> bytes = {options, budget, seekKinds, u8(seekValue), u8(seekValue >> 8), seekCounts};
    bytes.insert(bytes.end(), file.begin(), file.end());
    seeds.emplace_back(name, bytes);
  };
  int n = 0;
  for (const auto& [name, mod] : sequencerSongs()) {
    // Seeks of each kind in turn: frame, seconds, order, far frame.
    const auto kinds = u8(0xE4 >> (2 * (n % 4)) | 0xE4 << (8 - 2 * (n % 4)));
    const auto value = static_cast<std::uint16_t>(977 * (n + 1));
    seed(name + ".tpk", Seek, 255, kinds, value, 0x0F, converted(mod));
    seed(name + ".mod", Module | Restart | Seek, 255, u8(kinds >> 2 | kinds << 6), u8(value + 1), 0x33, mod.build());
    seed(name + "-looping.tpk", Loop | Restart | Seek, 40, kinds, u8(value + 2), 0x1B, converted(mod));
    ++n;
  }
  return seeds;
}

// tunepak-inspect's inputs: the loader's modules and their converted files,
// and a module with a title, sample names and a restart position.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> inspectorSeeds() {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> seeds;
  for (const auto& [name, mod] : loaderSeeds()) {
    seeds.emplace_back(name, mod);
    std::vector<std::uint8_t> file;
    std::string error;
    if (tunepak::convertModBytes(mod, file, error)) seeds.emplace_back(name + ".tpk", file);
  }
  ModBuilder named;
  named.title("named \xE9").restart(3).orders({0, 0, 0, 0});
  named.cell(0, 0, 0, ModCell{1, 428, 0, 0});
  named.sample(0, ModSample{ramp(32, 1), 0, 64, 0, 16, {}});
  named.sampleName(0, "by someone").sampleName(5, "\x01\"\\");
  seeds.emplace_back("named", named.build());
  return seeds;
}

// The unpacker's inputs: the converted files of the loader's modules.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> unpackSeeds() {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> seeds;
  for (const auto& [name, mod] : loaderSeeds()) {
    std::vector<std::uint8_t> file;
    std::string error;
    if (tunepak::convertModBytes(mod, file, error)) seeds.emplace_back(name + ".tpk", file);
  }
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
            writeCorpus(root / "playback", playbackSeeds()) && writeCorpus(root / "sequencer", sequencerSeeds()) &&
            writeCorpus(root / "inspector", inspectorSeeds()) && writeCorpus(root / "unpack", unpackSeeds());
  return ok ? 0 : 1;
}
