/*
 * Rebuilds from the MOD bytes what the converted file must hold and compares the two field by
 * field. The checks run in file order: header, tracks, padding, sample offsets, sample blocks.
 * Each stage computes the offset where the next must begin, so a gap, an overlap or a surplus byte
 * shows up as a wrong offset or file size. The first mismatch throws CheckFailed, which the public
 * entry point turns into its returned text. The two views differ on purpose: FileView fails on a
 * read past the end, while ModView answers 0xFF.
 */
#include "fuzz/converted_file_check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <tunepak/loader/mod_reader.h>
#include <tunepak/loader/track_encoder.h>

namespace tunepak::fuzz {

namespace {

// MOD input layout.
constexpr std::size_t HeaderEnd = 1084;         // first pattern byte
// The MOD offsets interlock: 20 + 31 * 30 = 950, 952 + 128 orders = 1080, and the four signature
// bytes end at HeaderEnd.
constexpr std::size_t SignatureAt = 1080;
constexpr std::size_t SongLengthAt = 950;
constexpr std::size_t OrdersAt = 952;
constexpr std::size_t SampleHeadersAt = 20;
constexpr std::size_t SampleHeaderBytes = 30;
constexpr std::size_t PatternBytes = 1024;       // 64 rows of 4 cells of 4 bytes
constexpr int Channels = 4;
constexpr int Rows = 64;
constexpr int Samples = 31;

// Converted file layout.
constexpr std::size_t FileHeaderBytes = 1176;
// The 31 descriptors fill 304 + 31 * 28 = 1172, where the 4-byte offset of the sample table closes
// the 1176-byte header.
constexpr std::size_t FileSamplesAt = 304;
constexpr std::size_t FileDescriptorBytes = 28;
constexpr std::size_t FileSampleTableAt = 1172;
constexpr std::size_t SampleTableEntries = 31;
constexpr std::size_t GuardBytes = 16;
// Marks a descriptor without sample data; such a descriptor owns no block and no entry in the
// sample offset table.
constexpr std::uint16_t NoSlotValue = 0xFFFF;
constexpr std::uint16_t SignedFlag = 0x02;
constexpr std::uint16_t LoopedFlag = 0x10;

// A type of its own, so that only mismatches become a returned message; other exceptions, such as
// a failed allocation, pass through to the caller.
struct CheckFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& what) { throw CheckFailed(what); }

// `what` names the value; with an index it is "what index" (built only on failure).
void expectEqual(std::uint64_t actual, std::uint64_t expected, const char* what, std::size_t index = SIZE_MAX) {
  // Leaves before any string is built, because this runs for single sample bytes.
  if (actual == expected) return;
  std::string name = what;
  if (index != SIZE_MAX) name += " " + std::to_string(index);
  fail(name + ": " + std::to_string(actual) + ", expected " + std::to_string(expected));
}

// Bounds-checked little-endian reads of the converted file.
class FileView {
 public:
  explicit FileView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t size() const { return bytes_.size(); }
  std::uint8_t u8(std::size_t at) const {
    // The wider reads are built from this one, so a field cut off by the end of the file is also
    // reported instead of read out of bounds.
    if (at >= bytes_.size()) fail("read at " + std::to_string(at) + " past the end of the file");
    return bytes_[at];
  }
  std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(u8(at) | (u8(at + 1) << 8)); }
  std::uint32_t u32(std::size_t at) const {
    return static_cast<std::uint32_t>(u16(at)) | (static_cast<std::uint32_t>(u16(at + 2)) << 16);
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// The MOD module as the reader must see it: pattern bytes past the end of
// the input read as 0xFF.
class ModView {
 public:
  explicit ModView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t size() const { return bytes_.size(); }
  // A cell wholly past the end therefore reads as sample 31, period 4095 and effect 15 with
  // argument 255, not as an empty cell.
  std::uint8_t u8(std::size_t at) const { return at < bytes_.size() ? bytes_[at] : 0xFF; }
  std::uint16_t be16(std::size_t at) const { return static_cast<std::uint16_t>((u8(at) << 8) | u8(at + 1)); }
  // Tells a real 0xFF from one that stands for a byte past the end; the sample block check needs
  // the difference.
  bool has(std::size_t at) const { return at < bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

// What one file descriptor must hold, in bytes rather than the MOD's words. The slot is filled in
// by check(), since it depends on the descriptors before it.
struct ExpectedDescriptor {
  std::uint32_t length = 0;
  std::uint32_t loopStart = 0;
  std::uint32_t loopEnd = 0;
  std::uint16_t baseRate = 0;
  std::uint16_t flags = 0;
  std::uint16_t slot = NoSlotValue;
  std::uint8_t volume = 0;
};

// Reads one 30-byte sample header, whose 16-bit fields are big-endian and count words of two
// bytes.
ExpectedDescriptor describe(const ModView& mod, int index) {
  const std::size_t h = SampleHeadersAt + SampleHeaderBytes * static_cast<std::size_t>(index);
  const std::uint32_t lengthWords = mod.be16(h + 22);
  const std::uint32_t loopStartWords = mod.be16(h + 26);
  const std::uint32_t loopLengthWords = mod.be16(h + 28);
  ExpectedDescriptor d;
  d.length = lengthWords * 2;
  d.loopStart = loopStartWords * 2;
  // The loop end is lowered to the sample's length: start 10, loop length 20 and sample length 25
  // words give min(60, 50) = 50.
  d.loopEnd = std::min((loopStartWords + loopLengthWords) * 2, d.length);
  d.baseRate = FinetuneTable[mod.u8(h + 24) & 0x0F];
  d.volume = mod.u8(h + 25);
  // A loop length of 0 or 1 word means no loop. The loop fields keep their computed values even
  // then, and checkHeader compares them.
  d.flags = loopLengthWords > 1 ? (SignedFlag | LoopedFlag) : SignedFlag;
  // A loop that starts at or past its (lowered) end is taken as not looped.
  if (d.length > 0 && (d.flags & LoopedFlag) != 0 && d.loopStart >= d.loopEnd) d.flags = SignedFlag;
  return d;
}

// Note value of a MOD period: the first table entry the period is not below.
std::uint8_t noteOf(std::uint16_t period) {
  // Period 0 is a cell without a note, and note value 0 says the same to rowEncoding.
  if (period == 0) return 0;
  for (std::size_t i = 0; i < PeriodTable.size(); ++i) {
    if (period >= PeriodTable[i]) return static_cast<std::uint8_t>(24 + i);
  }
  // A period below every table entry also counts as no note, so the row gets no note pair.
  return 0;
}

// The data bytes of one row record: up to three command pairs.
struct RowData {
  // Room for the three pairs a row can have. add() does not check the limit, so callers must not
  // exceed it; checkTrack ensures this by rejecting lengths above 7 first.
  std::array<std::uint8_t, 6> bytes{};
  std::size_t count = 0;

  void add(std::uint8_t command, std::uint8_t argument) {
    bytes[count++] = command;
    bytes[count++] = argument;
  }
  bool operator==(const RowData& other) const {
    return count == other.count && std::equal(bytes.begin(), bytes.begin() + count, other.bytes.begin());
  }
};

// The data bytes that the row of a 4-byte cell must encode to.
RowData rowEncoding(const ModView& mod, std::size_t cellAt) {
  const std::uint8_t b0 = mod.u8(cellAt), b1 = mod.u8(cellAt + 1), b2 = mod.u8(cellAt + 2), b3 = mod.u8(cellAt + 3);
  // The sample number is split over two bytes: bit 4 comes from b0, the low four bits from the top
  // of b2. For sample 17, b0 contributes 16 and b2 contributes 1.
  const int sample = (b0 & 0x10) | (b2 >> 4);
  const std::uint16_t period = static_cast<std::uint16_t>(((b0 & 0x0F) << 8) | b1);
  const int effect = b2 & 0x0F;
  RowData out;
  // The pairs have a fixed order, sample, note, effect, and the sample is stored counting from 0.
  // The cell 01 AC 1C 20 is sample 1, period 428, effect 12, argument 32, and gives 2 0, then 1
  // and the note, then 15 32.
  if (sample != 0) out.add(2, static_cast<std::uint8_t>(sample - 1));
  if (std::uint8_t note = noteOf(period); note != 0) out.add(1, note);
  // Effect 0 with argument 0 is an empty effect and adds nothing, but effect 0 with another
  // argument is kept as command 3.
  if (effect != 0 || b3 != 0) out.add(static_cast<std::uint8_t>(3 + effect), b3);
  return out;
}

// Walks track `index` from `at`; returns the offset just after its terminator.
std::size_t checkTrack(const FileView& file, const ModView& mod, std::size_t index, std::size_t at) {
  // Tracks run through the channels of one pattern before the next: track 6 is pattern 1, channel
  // 2.
  const std::size_t pattern = index / Channels, channel = index % Channels;
  auto name = [index] { return "track " + std::to_string(index); };
  RowData previous;
  int previousRepeats = -1;  // no record yet
  int row = 0;
  std::size_t pos = at;
  while (row < Rows) {
    const std::uint8_t header = file.u8(pos);
    // A zero header byte is the terminator, so it may not appear before all 64 rows are covered.
    if (header == 0) fail(name() + ": ends after " + std::to_string(row) + " rows");
    // The low five bits are the record's length including this byte, the top three the extra rows
    // it covers. 0x65 is 5 bytes, two pairs, for 1 + 3 rows.
    const int length = header & 0x1F, repeats = header >> 5;
    if (length != 1 && length != 3 && length != 5 && length != 7) {
      fail(name() + ": record at row " + std::to_string(row) + " has length " + std::to_string(length));
    }
    RowData data;
    for (int i = 1; i < length; i += 2) data.add(file.u8(pos + i), file.u8(pos + i + 1));
    // Has to come before the row comparison, which would otherwise run on into the cells of the
    // next pattern.
    if (row + 1 + repeats > Rows) fail(name() + ": records cover more than 64 rows");
    for (int r = row; r <= row + repeats; ++r) {
      // A row takes 16 bytes and a cell 4, so row 2 of track 6 is at 1084 + 1024 + 32 + 8 = 2148.
      const std::size_t cellAt = HeaderEnd + PatternBytes * pattern + 16 * static_cast<std::size_t>(r) + 4 * channel;
      if (rowEncoding(mod, cellAt) != data) fail(name() + ": row " + std::to_string(r) + " does not match its cell");
    }
    // Equal neighbouring records are allowed only when the first is full, as three bits hold at
    // most 7 repeats. Nine equal rows thus make a record of 8 rows and one of 1.
    if (previousRepeats >= 0 && previousRepeats < 7 && previous == data) {
      fail(name() + ": row " + std::to_string(row) + " should have been folded into the record before it");
    }
    previous = data;
    previousRepeats = repeats;
    row += 1 + repeats;
    pos += static_cast<std::size_t>(length);
  }
  if (file.u8(pos) != 0) fail(name() + ": no terminator after 64 rows");
  // The caller takes this as the offset that the next track must have.
  return pos + 1;
}

// Expects one descriptor per sample, with the slots already assigned.
void checkHeader(const FileView& file, const ModView& mod, const std::vector<ExpectedDescriptor>& descriptors,
                 int patternCount) {
  expectEqual(file.u16(0), mod.u8(SongLengthAt), "songLength");
  expectEqual(file.u16(2), 0, "reserved bytes 2-3");
  expectEqual(file.u16(4), static_cast<std::uint64_t>(patternCount), "patternCount");
  expectEqual(file.u16(6), static_cast<std::uint64_t>(Channels * patternCount), "trackCount");
  expectEqual(file.u16(8), Samples, "sampleCount");
  expectEqual(file.u8(10), Channels, "channelCount");
  // Speed 6 and tempo 125 are the usual MOD starting values and do not depend on the input.
  expectEqual(file.u8(11), 6, "initialSpeed");
  expectEqual(file.u8(12), 125, "initialTempo");
  for (std::size_t i = 0; i < 128; ++i) expectEqual(file.u8(13 + i), mod.u8(OrdersAt + i), "orders entry", i);
  for (std::size_t i = 141; i < 269; ++i) expectEqual(file.u8(i), 0, "reserved byte", i);
  for (std::size_t i = 0; i < 32; ++i) {
    // Gives 0, 255, 255, 0 for channels 0 to 3 and repeats for all 32 entries, although only four
    // channels are in use.
    expectEqual(file.u8(269 + i), ((i + 1) & 2) != 0 ? 255 : 0, "channelPan of channel", i);
  }
  for (std::size_t i = 301; i < 304; ++i) expectEqual(file.u8(i), 0, "reserved byte", i);
  for (int k = 0; k < Samples; ++k) {
    const ExpectedDescriptor& d = descriptors[k];
    const std::size_t at = FileSamplesAt + FileDescriptorBytes * static_cast<std::size_t>(k);
    const std::size_t n = static_cast<std::size_t>(k);
    expectEqual(file.u32(at + 0), d.length, "length of descriptor", n);
    expectEqual(file.u32(at + 4), d.loopStart, "loopStart of descriptor", n);
    expectEqual(file.u32(at + 8), d.loopEnd, "loopEnd of descriptor", n);
    expectEqual(file.u32(at + 12), 0, "dataOffset of descriptor", n);
    expectEqual(file.u16(at + 16), d.baseRate, "baseRate of descriptor", n);
    expectEqual(file.u16(at + 18), d.flags, "flags of descriptor", n);
    expectEqual(file.u16(at + 20), d.slot, "slot of descriptor", n);
    expectEqual(file.u8(at + 22), 0, "reserved byte 22 of descriptor", n);
    expectEqual(file.u8(at + 23), d.volume, "volume of descriptor", n);
    expectEqual(file.u32(at + 24), 0, "reserved bytes 24-27 of descriptor", n);
  }
}

// One sample block: the MOD data where the input has it, then the guard.
void checkSampleBlock(const FileView& file, const ModView& mod, const ExpectedDescriptor& d, std::size_t blockAt,
                      std::size_t dataAt) {
  const bool looped = (d.flags & LoopedFlag) != 0;
  const std::size_t dataEnd = looped ? d.loopEnd : d.length;  // the guard starts here
  // Stops where the input runs out, since ModView would supply 0xFF there.
  for (std::size_t j = 0; j < dataEnd && mod.has(dataAt + j); ++j) {
    expectEqual(file.u8(blockAt + j), mod.u8(dataAt + j), "sample byte", j);
  }
  for (std::size_t j = 0; j < GuardBytes; ++j) {
    const std::size_t at = blockAt + dataEnd + j;
    // Read from the file and not from the MOD, so a loop shorter than the guard repeats itself:
    // with a loop of bytes 0 to 3, guard byte 4 is compared with guard byte 0, already checked.
    const std::uint8_t expected = looped ? file.u8(blockAt + d.loopStart + j) : 0;
    expectEqual(file.u8(at), expected, "guard byte", j);
  }
  // A loop that ends early keeps the stored values after its guard; the
  // block bytes that neither reach are 0.
  for (std::size_t j = dataEnd + GuardBytes; j < d.length + GuardBytes; ++j) {
    // With length 100 and loop end 60, the guard takes bytes 60-75, bytes 76-99 must still be MOD
    // data and 100-115 are 0. Without a loop the guard ends the block and nothing is left to
    // compare here.
    const bool stored = j < d.length && mod.has(dataAt + j);
    expectEqual(file.u8(blockAt + j), stored ? mod.u8(dataAt + j) : 0, "byte after the guard", j);
  }
}

void check(const FileView& file, const ModView& mod) {
  if (file.size() < FileHeaderBytes) fail("file shorter than its header");

  int highestOrder = 0;
  // All 128 entries count, even those past the song length, so an unused entry of 5 still makes
  // six patterns.
  for (std::size_t i = 0; i < 128; ++i) highestOrder = std::max<int>(highestOrder, mod.u8(OrdersAt + i));
  const int patternCount = highestOrder + 1;
  const std::size_t trackCount = static_cast<std::size_t>(Channels * patternCount);

  std::vector<ExpectedDescriptor> descriptors;
  std::uint16_t nextSlot = 0;
  for (int k = 0; k < Samples; ++k) {
    descriptors.push_back(describe(mod, k));
    // Slots are handed out without gaps: lengths 100, 0, 40 give slot 0, no slot, slot 1. This
    // must be done before checkHeader compares them.
    if (descriptors.back().length != 0) descriptors.back().slot = nextSlot++;
  }
  checkHeader(file, mod, descriptors, patternCount);

  // Tracks: consecutive, each exactly 64 rows and a terminator.
  std::size_t expectedOffset = FileHeaderBytes + 4 * trackCount;
  for (std::size_t i = 0; i < trackCount; ++i) {
    expectEqual(file.u32(FileHeaderBytes + 4 * i), expectedOffset, "offset of track", i);
    expectedOffset = checkTrack(file, mod, i, expectedOffset);
  }

  // Padding up to the sample offset table, which starts at a multiple of 4.
  const std::size_t sampleTable = (expectedOffset + 3) & ~std::size_t{3};
  // Rounding up leaves 0 to 3 padding bytes: tracks ending at 2001 put the table at 2004.
  expectEqual(file.u32(FileSampleTableAt), sampleTable, "sampleTableOffset");
  for (std::size_t at = expectedOffset; at < sampleTable; ++at) expectEqual(file.u8(at), 0, "padding byte");

  // Sample blocks: slot s holds the s-th descriptor with data, back to back.
  std::size_t blockAt = sampleTable + 4 * SampleTableEntries;
  // In the MOD, sample data follows the last pattern, one sample after another in descriptor
  // order.
  std::size_t dataAt = HeaderEnd + PatternBytes * static_cast<std::size_t>(patternCount);
  std::vector<const ExpectedDescriptor*> bySlot(SampleTableEntries, nullptr);
  for (const ExpectedDescriptor& d : descriptors) {
    // These pointers refer into descriptors, which must not grow from here on.
    if (d.slot != NoSlotValue) bySlot[d.slot] = &d;
  }
  std::vector<std::size_t> dataStart(SampleTableEntries, 0);
  for (const ExpectedDescriptor& d : descriptors) {
    if (d.slot == NoSlotValue) continue;
    dataStart[d.slot] = dataAt;
    // Advances by the full length even when the input is cut short, so later samples then start
    // past its end.
    dataAt += d.length;
  }
  for (std::size_t s = 0; s < SampleTableEntries; ++s) {
    const std::uint32_t entry = file.u32(sampleTable + 4 * s);
    if (bySlot[s] == nullptr) {
      expectEqual(entry, 0, "sample offset of empty slot", s);
      continue;
    }
    expectEqual(entry, blockAt, "sample offset of slot", s);
    checkSampleBlock(file, mod, *bySlot[s], blockAt, dataStart[s]);
    // A block occupies the whole sample length plus the guard, even if its loop ends early: length
    // 100 moves the next block on by 116.
    blockAt += bySlot[s]->length + GuardBytes;
  }
  // Nothing may follow the last block.
  expectEqual(file.size(), blockAt, "file size");
}

// Four spaces are accepted as a signature too.
bool knownSignature(const ModView& mod) {
  static constexpr std::array<std::array<char, 4>, 5> signatures = {{
      {'M', '.', 'K', '.'}, {'M', '!', 'K', '!'}, {'F', 'L', 'T', '4'}, {'4', 'C', 'H', 'N'}, {' ', ' ', ' ', ' '},
  }};
  for (const auto& signature : signatures) {
    bool same = true;
    for (std::size_t i = 0; i < 4; ++i) same = same && mod.u8(SignatureAt + i) == static_cast<std::uint8_t>(signature[i]);
    if (same) return true;
  }
  return false;
}

}  // namespace

// The check assumes a module that modShouldLoad accepts; it does not test the MOD's size or
// signature itself.
std::string checkConvertedModule(std::span<const std::uint8_t> mod, std::span<const std::uint8_t> converted) {
  try {
    check(FileView(converted), ModView(mod));
  } catch (const CheckFailed& failure) {
    return failure.what();
  }
  return {};
}

// The size is tested first, so the signature is compared with real input bytes. Pattern data may
// be missing entirely.
bool modShouldLoad(std::span<const std::uint8_t> mod) {
  return mod.size() >= HeaderEnd && knownSignature(ModView(mod));
}

}  // namespace tunepak::fuzz
