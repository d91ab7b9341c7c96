// Writing a converted file back as a MOD: the MOD converts to the file byte
// for byte, a MOD of the form the writer writes comes back unchanged, and a
// file that no MOD converts to is refused with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <tunepak/base/input_stream.h>
#include <tunepak/base/little_endian.h>
#include <tunepak/loader/load_sequence.h>
#include <tunepak/loader/mod_reader.h>
#include <tunepak/loader/track_encoder.h>
#include <tunepak/samples/sample_store.h>
#include <tunepak/writer/converted_module_reader.h>
#include <tunepak/writer/converted_module_writer.h>
#include <tunepak/writer/mod_conversion.h>
#include <tunepak/writer/mod_writer.h>
#include "tests/support/files.h"
#include "tests/support/global_state.h"
#include "tests/support/mod_builder.h"

namespace tunepak {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ModBuilder;
using testing::ModCell;
using testing::ModSample;

std::vector<std::int8_t> wave(std::size_t length, int step = 7) {
  std::vector<std::int8_t> data(length);
  for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::int8_t>(i * step + 3);
  return data;
}

// A sample whose bytes repeat every `period`.
std::vector<std::int8_t> periodic(std::size_t length, std::size_t period) {
  std::vector<std::int8_t> data = wave(length);
  for (std::size_t i = period; i < length; ++i) data[i] = data[i - period];
  return data;
}

class ModWriter : public testing::FreshState {
 protected:
  static Bytes convert(const Bytes& mod) {
    Bytes file;
    std::string error;
    EXPECT_TRUE(convertModBytes(mod, file, error)) << error;
    return file;
  }

  // The MOD of a converted file that must have one.
  static Bytes unpack(const Bytes& file) {
    const ConvertedModuleResult read = readConvertedModule(file);
    EXPECT_TRUE(read) << read.fault.describe();
    if (!read) return {};
    Bytes mod;
    std::string why;
    EXPECT_EQ(unpackToMod(*read.file, mod, why), UnpackResult::Unpacked) << why;
    return mod;
  }

  // Converting the MOD of `mod`'s conversion gives that conversion again, and
  // the MOD written is one that comes back unchanged.
  static void expectRoundTrip(const Bytes& mod, const std::string& name) {
    SCOPED_TRACE(name);
    const Bytes file = convert(mod);
    const Bytes back = unpack(file);
    ASSERT_FALSE(back.empty());
    EXPECT_TRUE(convert(back) == file) << "the unpacked MOD converts to other bytes";
    EXPECT_TRUE(unpack(convert(back)) == back) << "the unpacked MOD does not come back unchanged";
  }
};

// A MOD as the writer writes one: no title, names or restart position, "M.K."
// (or "M!K!" past 64 patterns), periods of the table, loops as the reader
// takes them.
ModBuilder plainMod() {
  ModBuilder mod;
  mod.restart(RestartFromStart);
  return mod;
}

struct PlainCase {
  const char* name;
  ModBuilder mod;
};

std::vector<PlainCase> plainCases() {
  std::vector<PlainCase> cases;

  // Every finetune, with lengths of odd and even word counts and every kind of loop.
  ModBuilder samples = plainMod();
  samples.orders({0});
  const ModSample kinds[] = {
      {wave(2), 0, 64, 0, 0, {}},       // one word, one-shot
      {wave(6), 0, 0, 0, 1, {}},        // three words, a loop of one word: no loop
      {periodic(40, 16), 0, 40, 4, 8, {}},  // looped inside (the guard over the 16 bytes after it repeats the loop)
      {wave(40), 0, 12, 10, 10, {}},    // looped to the end
      {wave(40), 0, 33, 25, 0, {}},     // loop start past the length, no loop
      {wave(38), 0, 64, 18, 1, {}},     // a one-word loop ending at the end: no loop
      {{}, 0, 64, 3, 2, {}},            // no data, looped
      {{}, 0, 17, 9, 0, {}},            // no data
      {wave(130), 0, 64, 0, 65, {}},    // looped whole
  };
  for (int s = 0; s < 31; ++s) {
    ModSample sample = kinds[s % std::size(kinds)];
    sample.finetune = static_cast<std::uint8_t>(s % 16);
    samples.sample(s, sample);
  }
  cases.push_back({"samples of every finetune and loop", samples});

  // Every note, every sample number and every effect, runs of rows that fold.
  ModBuilder cells = plainMod();
  cells.orders({0, 1});
  for (int row = 0; row < 64; ++row) {
    for (int c = 0; c < 4; ++c) {
      const int i = row * 4 + c;
      cells.cell(0, row, c, ModCell{static_cast<std::uint8_t>(i % 32), i % 3 == 0 ? std::uint16_t{0} : PeriodTable[i % 60],
                                    static_cast<std::uint8_t>(i % 16), static_cast<std::uint8_t>(i * 37)});
    }
    if (row < 20) cells.cell(1, row, 1, ModCell{31, 113, 0, 0});
  }
  cases.push_back({"every note, sample number and effect", cells});

  // Patterns the song never plays: one named only past the song length, one not at all below it.
  ModBuilder unused = plainMod();
  unused.orders({0, 2}).songLength(1).order(100, 3);
  for (int p = 0; p < 4; ++p) unused.cell(p, p, p, ModCell{1, 428, 0xC, static_cast<std::uint8_t>(p)});
  cases.push_back({"patterns unused by the song", unused});

  for (std::uint8_t length : {0, 1, 128, 200, 255}) {
    ModBuilder mod = plainMod();
    for (int position = 0; position < 128; ++position) mod.order(position, static_cast<std::uint8_t>(position % 5));
    mod.songLength(length).cell(4, 63, 3, ModCell{2, 856, 0xF, 0});
    cases.push_back({"song length", mod});
  }

  ModBuilder many = plainMod();
  many.signature("M!K!").order(127, 255).cell(255, 0, 0, ModCell{1, 428, 0, 0});
  cases.push_back({"256 patterns", many});
  ModBuilder most = plainMod();
  most.order(0, 63).cell(63, 0, 0, ModCell{1, 428, 0, 0});
  cases.push_back({"64 patterns", most});
  return cases;
}

TEST_F(ModWriter, AModOfTheFormTheWriterWritesComesBackByteForByte) {
  for (const PlainCase& c : plainCases()) {
    SCOPED_TRACE(c.name);
    const Bytes mod = c.mod.build();
    const Bytes back = unpack(convert(mod));
    ASSERT_EQ(back.size(), mod.size());
    const auto differs = std::mismatch(mod.begin(), mod.end(), back.begin());
    EXPECT_TRUE(differs.first == mod.end()) << "first difference at byte " << (differs.first - mod.begin());
  }
}

// The bound that tunepak-unpack reads to: every cell a record of three
// commands, 256 patterns, 31 samples of the longest length.
TEST_F(ModWriter, TheLongestConversionIsAsLongAsTheBoundAndComesBack) {
  ModBuilder mod = plainMod();
  mod.signature("M!K!").order(0, 255);
  for (int p = 0; p < 256; ++p) {
    for (int row = 0; row < 64; ++row) {
      for (int c = 0; c < 4; ++c) {
        mod.cell(p, row, c, ModCell{static_cast<std::uint8_t>(1 + (row + c) % 31), PeriodTable[(row + p) % 60], 0xC,
                                    static_cast<std::uint8_t>(row)});
      }
    }
  }
  for (int s = 0; s < 31; ++s) mod.sample(s, ModSample{wave(131070, s + 1), 0, 64, 0, 0xFFFF, {}});
  const Bytes built = mod.build();
  const Bytes file = convert(built);
  EXPECT_EQ(file.size(), LargestModConversion);
  EXPECT_TRUE(unpack(file) == built);
}

// The generated songs of the tests, the fuzz seeds and the demo: their MODs
// hold whatever a MOD can hold, not only what the writer writes.
ModBuilder randomMod(std::mt19937& random) {
  auto below = [&](unsigned n) { return static_cast<int>(random() % n); };
  auto byte = [&] { return static_cast<std::uint8_t>(random()); };
  ModBuilder mod;
  const char* signatures[] = {"M.K.", "M!K!", "FLT4", "4CHN", "    "};
  mod.signature(signatures[below(5)]).restart(byte());
  if (below(2) == 0) mod.title("random song").sampleName(below(31), "a name");
  const int patterns = below(8) == 0 ? 256 : 1 + below(6);
  for (int position = 0; position < 128; ++position) mod.order(position, static_cast<std::uint8_t>(below(patterns)));
  mod.order(below(128), static_cast<std::uint8_t>(patterns - 1));
  mod.songLength(byte());
  for (int s = 0; s < 31; ++s) {
    if (below(3) == 0) continue;
    const int words = below(10) == 0 ? below(0x10000) : below(300);
    ModSample sample{wave(2 * words, 1 + below(9)), byte(), byte(), static_cast<std::uint16_t>(below(words + 20)),
                     static_cast<std::uint16_t>(below(4) == 0 ? below(2) : below(words + 40)), {}};
    mod.sample(s, sample);
  }
  for (int p = 0; p < std::min(patterns, 8); ++p) {
    for (int row = 0; row < 64; ++row) {
      for (int c = 0; c < 4; ++c) {
        const int kind = below(6);
        if (kind == 0) mod.rawCell(p, row, c, {byte(), byte(), byte(), byte()});
        if (kind == 1) mod.cell(p, row, c, ModCell{1, 428, 0, 0});  // runs that fold
        if (kind == 2) mod.cell(p, row, c, ModCell{byte(), static_cast<std::uint16_t>(below(4096)), byte(), byte()});
      }
    }
  }
  return mod;
}

// Loops that the MOD reader changes: lowered to the length, or dropped.
Bytes changedLoopsMod() {
  ModBuilder mod;
  mod.sample(0, ModSample{wave(40), 0, 64, 10, 30, {}});  // past the end: lowered to it
  mod.sample(1, ModSample{wave(40), 0, 64, 25, 9, {}});   // starting past the length: no loop
  mod.sample(2, ModSample{wave(40), 0, 64, 19, 5, {}});   // lowered to one word at the end: no loop
  mod.sample(3, ModSample{{}, 0, 64, 3, 400, {}});        // no data
  return mod.build();
}

TEST_F(ModWriter, EveryModsConversionComesBackFromTheModWrittenForIt) {
  expectRoundTrip(changedLoopsMod(), "changed loops");
  std::mt19937 random(20261221);
  for (int song = 0; song < 120; ++song) {
    Bytes mod = randomMod(random).build();
    // Cut short (samples, patterns, or the header's end) or followed by bytes that are not read.
    const int end = static_cast<int>(random() % 8);
    if (end == 0) mod.resize(1084 + random() % (mod.size() - 1084));
    if (end == 1) mod.insert(mod.end(), 333, 0x5A);
    expectRoundTrip(mod, "random song " + std::to_string(song));
  }
  expectRoundTrip(testing::readFile(fs::path(TUNEPAK_SOURCE_DIR) / "demo" / "demo.mod"), "demo.mod");
  for (const char* corpus : {"loader", "inspector"}) {
    for (const auto& entry : fs::directory_iterator(fs::path(TUNEPAK_SOURCE_DIR) / "fuzz" / "corpus" / corpus)) {
      const Bytes bytes = testing::readFile(entry.path());
      if (hasModSignature(bytes)) expectRoundTrip(bytes, entry.path().string());
    }
  }
}

// A converted file of the base song below, changed by `record` on its way to
// the writer or by `bytes` after it.
struct Obstacle {
  const char* why;
  std::function<void(ModuleRecord&)> record;
  std::function<void(Bytes&)> bytes = nullptr;
};

// Sample `k` of `record` given new bounds, its block made anew from its data.
void reshapeSample(ModuleRecord& record, std::size_t k, std::uint32_t length, std::uint32_t loopStart,
                   std::uint32_t loopEnd, std::uint16_t flags) {
  SampleDescriptor& d = record.samples[k];
  d.length = length;
  d.loopStart = loopStart;
  d.loopEnd = loopEnd;
  d.flags = flags;
  SampleBlock block = ByteBlock::allocate(length + GuardSize);
  for (std::uint32_t i = 0; i < length; ++i) block.data()[i] = static_cast<std::uint8_t>(i);
  writeSampleGuard(block.data(), length, loopStart, loopEnd, flags);
  sampleStore().slots[d.slot] = std::move(block);
}

// Byte `at` of the block of slot `slot` set to `value`.
std::function<void(Bytes&)> setBlockByte(std::size_t slot, std::size_t at, std::uint8_t value) {
  return [=](Bytes& file) {
    const ConvertedModuleResult read = readConvertedModule(file);
    ASSERT_TRUE(read);
    file[read.file->sampleOffset(slot) + at] = value;
  };
}

// Samples 1 and 2 in each other's slot: their slot fields, their blocks and
// the offset between them swapped.
void swapFirstSlots(Bytes& file) {
  const ConvertedModuleResult read = readConvertedModule(file);
  ASSERT_TRUE(read);
  const std::span<const std::uint8_t> first = read.file->sampleBlock(0), second = read.file->sampleBlock(1);
  Bytes blocks(second.begin(), second.end());
  blocks.insert(blocks.end(), first.begin(), first.end());
  const std::size_t start = read.file->sampleOffset(0);
  const std::size_t table = read.file->header().sampleTableOffset;
  constexpr std::size_t SlotField = 20;  // in a descriptor
  putLittleEndian16(file.data() + record_offset::samples + SlotField, 1);
  putLittleEndian16(file.data() + record_offset::samples + DescriptorSize + SlotField, 0);
  putLittleEndian32(file.data() + table + 4, static_cast<std::uint32_t>(start + second.size()));
  std::copy(blocks.begin(), blocks.end(), file.begin() + static_cast<std::ptrdiff_t>(start));
}

const std::vector<Obstacle>& obstacles() {
  static const std::vector<Obstacle> list = {
      {"the song has 8 channels; a MOD of this kind has 4",
       [](ModuleRecord& r) {
         r.channelCount = 8;
         r.patternCount = 1;
         r.orders.fill(0);
       }},
      {"song length 300 does not fit a MOD's one byte (at most 255)", [](ModuleRecord& r) { r.songLength = 300; }},
      {"the file describes 20 samples; a MOD describes 31",
       [](ModuleRecord& r) {
         r.sampleCount = 20;
         std::fill(r.samples.begin() + 20, r.samples.end(), SampleDescriptor{});
       }},
      {"the song starts at speed 3 and tempo 125; a MOD starts at speed 6 and tempo 125",
       [](ModuleRecord& r) { r.initialSpeed = 3; }},
      {"channel 1 pans to 128; a MOD's channels pan to 255 there (left, right, right, left)",
       [](ModuleRecord& r) { r.channelPan[1] = 128; }},
      {"pattern 1 is named by no entry of the order list; a MOD holds the patterns up to the highest one named there",
       [](ModuleRecord& r) { r.orders[1] = 0; }},
      {"sample 1's data offset is 1084; a MOD's sample data follows its patterns (offset 0)",
       [](ModuleRecord& r) { r.samples[0].dataOffset = 1084; }},
      {"sample 1 has flags 0x0032; a MOD sample is signed 8-bit, looped or not (0x0002 or 0x0012)",
       [](ModuleRecord& r) { reshapeSample(r, 0, 64, 8, 24, FlagSigned | FlagLooped | FlagPingPong); }},
      {"sample 2 plays at 8000 Hz, which is no finetune's rate", [](ModuleRecord& r) { r.samples[1].baseRate = 8000; }},
      {"sample 2 is 21 bytes long; a MOD sample is an even number of bytes, at most 131070",
       [](ModuleRecord& r) { reshapeSample(r, 1, 21, 0, 0, FlagSigned); }},
      {"sample 2 is 131072 bytes long; a MOD sample is an even number of bytes, at most 131070",
       [](ModuleRecord& r) { reshapeSample(r, 1, 131072, 0, 0, FlagSigned); }},
      {"sample 1's loop is bytes 9 to 24; a MOD loop starts and ends at even bytes, at most 131070",
       [](ModuleRecord& r) { reshapeSample(r, 0, 64, 9, 24, FlagSigned | FlagLooped); }},
      {"sample 1 loops over bytes 8 to 10, which a MOD plays as no loop",
       [](ModuleRecord& r) { reshapeSample(r, 0, 64, 8, 10, FlagSigned | FlagLooped); }},
      {"sample 2 is not looped, but a MOD with its loop (bytes 0 to 8) loops it",
       [](ModuleRecord& r) { reshapeSample(r, 1, 20, 0, 8, FlagSigned); }},
      {"sample 2 is not looped, but a MOD with its loop (bytes 14 to 20) loops it",
       [](ModuleRecord& r) { reshapeSample(r, 1, 20, 14, 20, FlagSigned); }},
      {"sample 2's loop ends before it starts (bytes 10 to 4)",
       [](ModuleRecord& r) { reshapeSample(r, 1, 20, 10, 4, FlagSigned); }},
      {"sample 1's data is in slot 1; a conversion puts it in slot 0 (the samples with data take slots 0, 1, 2 and on "
       "in order)",
       nullptr, swapFirstSlots},
      {"track 1 (pattern 0, channel 1) row 1 repeats the record before it in one of its own, where a conversion folds "
       "it in",
       [](ModuleRecord& r) {
         // Rows 0 and 1 empty, each a record; 56 rows in seven, 6 in one.
         const std::uint8_t unfolded[] = {0x01, 0x01, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xA1, 0x00};
         TrackBlock track = ByteBlock::allocate(sizeof unfolded);
         std::copy(std::begin(unfolded), std::end(unfolded), track.data());
         (*r.tracks)[1] = std::move(track);
       }},
      {"sample 1's block holds 0x05 at byte 24, where a conversion of its data writes the guard's 0x08", nullptr,
       setBlockByte(0, 24, 0x05)},
      {"sample 1's block holds 0x05 at byte 70, where a conversion of its data writes the guard's 0x00", nullptr,
       setBlockByte(0, 70, 0x05)},
      {"sample 2's block holds 0x05 at byte 35, where a conversion of its data writes the guard's 0x00", nullptr,
       setBlockByte(1, 35, 0x05)},
  };
  return list;
}

// Two patterns; sample 1 of 64 bytes looped from 8 to 24, sample 2 of 20
// bytes one-shot, their data 0, 1, 2, ...
Bytes obstacleBase() {
  ModBuilder mod = plainMod();
  mod.orders({0, 1}).cell(0, 0, 0, ModCell{1, 428, 0, 0}).cell(1, 5, 2, ModCell{2, 214, 0xA, 0x0F});
  std::vector<std::int8_t> data(64);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::int8_t>(i);
  mod.sample(0, ModSample{data, 0, 64, 4, 8, {}});
  mod.sample(1, ModSample{std::vector<std::int8_t>(data.begin(), data.begin() + 20), 0, 64, 0, 0, {}});
  return mod.build();
}

TEST_F(ModWriter, AFileThatNoModConvertsToIsRefusedWithTheReason) {
  const Bytes base = obstacleBase();
  for (const Obstacle& o : obstacles()) {
    SCOPED_TRACE(o.why);
    testing::resetGlobalState();
    registerFormatHandler(&modFormatHandler());
    MemoryInputStream stream(base);
    std::unique_ptr<ModuleRecord> record = loadModuleStream(stream);
    ASSERT_NE(record, nullptr);
    if (o.record) o.record(*record);
    record->trackCount = static_cast<std::uint16_t>(record->channelCount * record->patternCount);
    Bytes file = convertedModuleBytes(*record);
    if (o.bytes) o.bytes(file);
    const ConvertedModuleResult read = readConvertedModule(file);
    ASSERT_TRUE(read) << "the reader refuses the file already: " << read.fault.describe();
    Bytes mod{1, 2, 3};
    std::string why;
    EXPECT_EQ(unpackToMod(*read.file, mod, why), UnpackResult::NoModConvertsToIt);
    EXPECT_EQ(why, o.why);
    EXPECT_TRUE(mod.empty());
  }
}

TEST_F(ModWriter, AHeapThatRefusesIsOutOfMemory) {
  const Bytes file = convert(obstacleBase());
  const ConvertedModuleResult read = readConvertedModule(file);
  ASSERT_TRUE(read);
  Bytes mod;
  std::string why;
  failAllocationsAfter(0);
  EXPECT_EQ(unpackToMod(*read.file, mod, why), UnpackResult::OutOfMemory);
  failAllocationsAfter(-1);
  EXPECT_EQ(unpackToMod(*read.file, mod, why), UnpackResult::Unpacked);
}

}  // namespace
}  // namespace tunepak
