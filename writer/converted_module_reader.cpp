/*
 * Checks the bytes of a converted module from front to back and turns them into a view that can be
 * read without decoding everything again. A checker decodes the header, follows each track, then
 * matches the sample table and blocks against what the earlier stages found, filling the file
 * object as it goes and stopping at the first fault. Only a file that passes every stage is handed
 * out. Its accessors take offsets and lengths straight from the checked bytes, so they depend on
 * that pass, while the track walks keep bounds tests of their own.
 */
#include <tunepak/writer/converted_module_reader.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <tunepak/base/little_endian.h>
#include <tunepak/samples/sample_store.h>

namespace tunepak {

namespace {

// Reserved byte ranges of the header: [first, first + count).
struct ByteRange {
  std::size_t first;
  std::size_t count;
};
// The ranges count from the base handed to checkReserved: the file's start for the header, the
// descriptor's own start for descriptors. So {22, 1} is the single byte between a descriptor's
// slot and volume.
constexpr std::array<ByteRange, 3> HeaderReserved = {{{2, 2}, {141, 128}, {301, 3}}};
constexpr std::array<ByteRange, 2> DescriptorReserved = {{{22, 1}, {24, 4}}};

// Field offsets inside a serialized descriptor.
namespace descriptor_offset {
constexpr std::size_t length = 0;
constexpr std::size_t loopStart = 4;
constexpr std::size_t loopEnd = 8;
constexpr std::size_t dataOffset = 12;
constexpr std::size_t baseRate = 16;
constexpr std::size_t flags = 18;
constexpr std::size_t slot = 20;
constexpr std::size_t volume = 23;
}  // namespace descriptor_offset

constexpr std::size_t TrackTableOffset = RecordSize;
// A record's first byte holds two values: the low five bits are the record's length including this
// byte, the top three the number of further rows it stands for. 0x43 is length 3, so one command
// pair, and 1 + 2 = 3 rows.
constexpr std::uint8_t RecordLengthMask = 0x1F;
constexpr int RepeatShift = 5;
constexpr std::size_t MostRowsPerRecord = 1 + (0xFF >> RepeatShift);
// Effects 0 to 15 are stored as CommandEffect plus their number, so effect and command share one
// byte.
constexpr std::uint8_t LastEffectCommand = CommandEffect + 15;
constexpr std::uint8_t LastNote = FirstNote + PeriodTable.size() - 1;
constexpr std::uint8_t LastInstrumentArgument = DescriptorCount - 1;  // sample 31

// One header byte and up to three two-byte pairs, hence odd lengths. Length 0 is refused too,
// which is what makes each step of walkTrack move forward.
bool validRecordLength(std::uint8_t length) { return length == 1 || length == 3 || length == 5 || length == 7; }

std::size_t recordRows(std::uint8_t header) { return 1 + (header >> RepeatShift); }

// Applies one command pair of a record to a row.
void applyPair(TrackRow& row, std::uint8_t command, std::uint8_t argument) {
  if (command == CommandInstrument) {
    // The argument counts from 0 while 0 in a row means no instrument, so argument 0 becomes
    // sample 1 and 30 becomes sample 31.
    row.instrument = static_cast<std::uint8_t>(argument + 1);
  } else if (command == CommandNote) {
    row.note = argument;
  } else if (command >= CommandEffect) {
    // There is no upper bound here; commands above LastEffectCommand are turned away by
    // commandRank while the file is checked.
    row.effect = static_cast<std::uint8_t>(command - CommandEffect);
    row.parameter = argument;
  }
}

// Position of a command in the fixed order instrument, note, effect; -1 for
// an unknown command.
int commandRank(std::uint8_t command) {
  // The order in a record is not the order of the byte values: instrument is 2 and note is 1, yet
  // instrument comes first. Ranks make the order comparable.
  if (command == CommandInstrument) return 0;
  if (command == CommandNote) return 1;
  if (command >= CommandEffect && command <= LastEffectCommand) return 2;
  return -1;
}

std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// A negative int would turn into a huge number here, so slot owners are passed only after a test
// that they are not -1.
std::string str(std::uint64_t value) { return std::to_string(value); }

// Reads fixed offsets without looking at the size, so `b` must have RecordSize bytes behind it;
// checkHeader tests that before calling. No value is judged here.
ConvertedModuleHeader decodeHeader(const std::uint8_t* b) {
  namespace at = record_offset;
  namespace d = descriptor_offset;
  ConvertedModuleHeader h;
  h.songLength = getLittleEndian16(b + at::songLength);
  h.patternCount = getLittleEndian16(b + at::patternCount);
  h.trackCount = getLittleEndian16(b + at::trackCount);
  h.sampleCount = getLittleEndian16(b + at::sampleCount);
  h.channelCount = b[at::channelCount];
  h.initialSpeed = b[at::initialSpeed];
  h.initialTempo = b[at::initialTempo];
  std::copy_n(b + at::orders, OrderCount, h.orders.begin());
  std::copy_n(b + at::channelPan, PanCount, h.channelPan.begin());
  for (std::size_t k = 0; k < DescriptorCount; ++k) {
    const std::uint8_t* s = b + at::samples + DescriptorSize * k;
    SampleDescriptor& sample = h.samples[k];
    sample.length = getLittleEndian32(s + d::length);
    sample.loopStart = getLittleEndian32(s + d::loopStart);
    sample.loopEnd = getLittleEndian32(s + d::loopEnd);
    sample.dataOffset = getLittleEndian32(s + d::dataOffset);
    sample.baseRate = getLittleEndian16(s + d::baseRate);
    sample.flags = getLittleEndian16(s + d::flags);
    sample.slot = getLittleEndian16(s + d::slot);
    sample.volume = s[d::volume];
  }
  h.sampleTableOffset = getLittleEndian32(b + at::sampleTableOffset);
  return h;
}

}  // namespace

// Runs the checks in file order and fills the file's view as it goes.
struct ConvertedModuleChecker {
  std::span<const std::uint8_t> bytes;
  // Filled stage by stage, so its fields can be relied on only as far as the checks have come.
  ConvertedModuleFile& out;
  std::optional<ConvertedModuleFault> fault;
  std::array<int, WrittenSlots> slotOwner{};  // descriptor naming each slot, -1 for none

  // Returns false so that a check can record its fault and leave in one statement. The callers
  // pass that false straight up, which keeps a later check from replacing the first fault.
  bool fail(FileRule rule, std::uint64_t offset, std::string detail) {
    fault = ConvertedModuleFault{rule, offset, std::move(detail)};
    return false;
  }

  std::uint64_t size() const { return bytes.size(); }
  // Does no bounds test; the callers compare the end of the table they read with size() first.
  const std::uint8_t* at(std::uint64_t offset) const { return bytes.data() + offset; }

  // Checks `bytes`, which are `storage` when it is not empty.
  static ConvertedModuleResult read(std::vector<std::uint8_t> storage, std::span<const std::uint8_t> bytes) {
    ConvertedModuleFile file;
    file.storage_ = std::move(storage);
    file.bytes_ = bytes;
    // The checker refers to the local `file`, so the file may be moved into the result only after
    // run() has finished with it.
    ConvertedModuleChecker checker{bytes, file, std::nullopt, {}};
    ConvertedModuleResult result;
    if (checker.run()) {
      result.file.emplace(std::move(file));
    } else {
      // The fault is present whenever run() returns false, since each failing path goes through
      // fail().
      result.fault = std::move(*checker.fault);
    }
    return result;
  }

  bool run() {
    // The initial zeros would mean that descriptor 0 owns every slot, so this must come before
    // checkDescriptor looks for shared slots.
    slotOwner.fill(-1);
    // The order carries data: checkHeader fills slotOwner, checkTracks sets the track area's end
    // that checkPadding starts from, checkPadding proves sampleTableOffset before the table is
    // read through it, and checkSampleBlocks sets the lengths that checkEnd adds up.
    return checkHeader() && checkTracks() && checkPadding() && checkSampleTable() && checkSampleBlocks() &&
           checkEnd();
  }

  bool checkReserved(std::size_t base, std::span<const ByteRange> ranges, const std::string& where) {
    for (const ByteRange& range : ranges) {
      for (std::size_t i = range.first; i < range.first + range.count; ++i) {
        if (bytes[base + i] != 0) {
          // The fault's offset counts from the start of the file, while the byte number in the
          // text counts from `base`.
          return fail(FileRule::ReservedNotZero, base + i,
                      where + "byte " + str(i) + " is reserved but holds " + hex(bytes[base + i]));
        }
      }
    }
    return true;
  }

  bool checkHeader() {
    // Must stay first: decoding and the checks below index the header without further size tests.
    if (size() < RecordSize) {
      return fail(FileRule::HeaderTruncated, size(),
                  "the file is " + str(size()) + " bytes long, shorter than the " + str(RecordSize) + "-byte header");
    }
    out.header_ = decodeHeader(bytes.data());
    const ConvertedModuleHeader& h = out.header_;
    namespace at = record_offset;

    if (!checkReserved(0, HeaderReserved, "header ")) return false;
    for (std::size_t k = 0; k < DescriptorCount; ++k) {
      if (!checkReserved(at::samples + DescriptorSize * k, DescriptorReserved, "descriptor " + str(k) + " "))
        return false;
    }
    if (h.patternCount == 0) return fail(FileRule::PatternCountZero, at::patternCount, "patternCount is 0");
    if (h.sampleCount > DescriptorCount) {
      return fail(FileRule::SampleCountTooLarge, at::sampleCount,
                  "sampleCount " + str(h.sampleCount) + " is above " + str(DescriptorCount));
    }
    if (h.channelCount == 0 || h.channelCount > PanCount) {
      return fail(FileRule::ChannelCountOutOfRange, at::channelCount,
                  "channelCount " + str(h.channelCount) + " is not 1 to " + str(PanCount));
    }
    // Compared in 32 bits because the product can pass 16: 32 channels x 2048 patterns is 65536,
    // which would wrap to 0 and match a trackCount of 0.
    if (h.trackCount != std::uint32_t{h.channelCount} * h.patternCount) {
      return fail(FileRule::TrackCountMismatch, at::trackCount,
                  "trackCount " + str(h.trackCount) + " is not channelCount " + str(h.channelCount) +
                      " x patternCount " + str(h.patternCount));
    }
    // All entries are checked, those past songLength included, so any of them can index a pattern.
    for (std::size_t i = 0; i < OrderCount; ++i) {
      if (h.orders[i] >= h.patternCount) {
        return fail(FileRule::OrderOutOfRange, at::orders + i,
                    "order " + str(i) + " names pattern " + str(h.orders[i]) + " of " + str(h.patternCount));
      }
    }
    for (std::size_t k = 0; k < DescriptorCount; ++k) {
      if (!checkDescriptor(k)) return false;
    }
    // Only the alignment can be judged yet; the exact value depends on where the tracks end and is
    // compared in checkPadding.
    if (h.sampleTableOffset % 4 != 0) {
      return fail(FileRule::SampleTableMisaligned, at::sampleTableOffset,
                  "sampleTableOffset " + str(h.sampleTableOffset) + " is not a multiple of 4");
    }
    return true;
  }

  bool checkDescriptor(std::size_t k) {
    namespace d = descriptor_offset;
    const std::size_t base = record_offset::samples + DescriptorSize * k;
    const SampleDescriptor& s = out.header_.samples[k];
    auto name = [k] { return "descriptor " + str(k) + " (sample " + str(k + 1) + ")"; };
    // A descriptor past sampleCount returns before the slot tests, so its slot field of 0 does not
    // claim slot 0.
    if (k >= out.header_.sampleCount) {
      for (std::size_t i = 0; i < DescriptorSize; ++i) {
        if (bytes[base + i] != 0) {
          return fail(FileRule::UnusedDescriptorNotZero, base + i,
                      name() + " lies past sampleCount " + str(out.header_.sampleCount) + " but byte " + str(i) +
                          " holds " + hex(bytes[base + i]));
        }
      }
      return true;
    }
    // Holds for samples that do not loop as well; with length 0 it forces loopEnd to 0.
    if (s.loopEnd > s.length) {
      return fail(FileRule::LoopEndPastLength, base + d::loopEnd,
                  name() + ": loopEnd " + str(s.loopEnd) + " is above length " + str(s.length));
    }
    // A looped sample without data keeps its flag from the MOD; only one with
    // data needs a loop that can play.
    if (s.length > 0 && (s.flags & FlagLooped) != 0 && s.loopStart >= s.loopEnd) {
      return fail(FileRule::LoopEmpty, base + d::loopStart,
                  name() + ": looped, but loopStart " + str(s.loopStart) + " is not below loopEnd " + str(s.loopEnd));
    }
    if (s.length == 0) {
      // An empty sample carries NoSlot instead of 0, because 0 is a real slot.
      if (s.slot != NoSlot) {
        return fail(FileRule::SlotWithoutSample, base + d::slot,
                    name() + " has no data but names slot " + str(s.slot));
      }
      return true;
    }
    // Also guards the index into slotOwner just below; NoSlot on a sample with data ends up here.
    if (s.slot >= WrittenSlots) {
      return fail(FileRule::SampleWithoutSlot, base + d::slot,
                  name() + " has " + str(s.length) + " samples but names slot " + str(s.slot) + ", not 0 to " +
                      str(WrittenSlots - 1));
    }
    if (slotOwner[s.slot] >= 0) {
      return fail(FileRule::SlotShared, base + d::slot,
                  name() + " names slot " + str(s.slot) + ", already named by descriptor " + str(slotOwner[s.slot]));
    }
    slotOwner[s.slot] = static_cast<int>(k);
    return true;
  }

  bool checkTracks() {
    const ConvertedModuleHeader& h = out.header_;
    // With 4 channels and 2 patterns there are 8 entries, so the table ends at 1176 + 32 = 1208
    // and track 0 must begin there.
    const std::uint64_t tableEnd = TrackTableOffset + 4ull * h.trackCount;
    if (size() < tableEnd) {
      return fail(FileRule::TrackTableTruncated, size(),
                  "the file ends inside the track offset table of " + str(h.trackCount) + " entries");
    }
    std::uint64_t expected = tableEnd;
    for (std::size_t i = 0; i < h.trackCount; ++i) {
      const std::uint64_t entryAt = TrackTableOffset + 4 * i;
      const std::uint32_t entry = getLittleEndian32(at(entryAt));
      // Each track must begin exactly where the one before ended, so tracks leave no gaps and
      // cannot share bytes, even when their contents are equal.
      if (entry != expected) {
        return fail(FileRule::TrackOffsetWrong, entryAt,
                    "track " + str(i) + " offset is " + str(entry) + ", expected " + str(expected) +
                        (i == 0 ? " (right after the track offset table)" : " (where track " + str(i - 1) + " ends)"));
      }
      // `expected` is both start and end: the start is passed by value, so writing the end through
      // the reference does not disturb the walk. It is written only on success.
      if (!walkTrack(i, expected, expected)) return false;
    }
    // The last track has no following table entry to mark its end, so track() takes it from here.
    out.trackAreaEnd_ = static_cast<std::uint32_t>(expected);
    return true;
  }

  // Walks track `index` from `start`; `end` receives the first byte after its terminator.
  bool walkTrack(std::size_t index, std::uint64_t start, std::uint64_t& end) {
    auto name = [index] { return "track " + str(index); };
    auto truncated = [&] {
      return fail(FileRule::TrackTruncated, size(), name() + " (at " + str(start) + ") runs past the end of the file");
    };
    std::uint64_t pos = start;
    std::size_t rows = 0;
    // Leaves at exactly TrackRows, as a record that would pass the last row is refused inside. The
    // shortest valid track is eight 0xE1 bytes, each 8 empty rows, and the closing 0.
    while (rows < TrackRows) {
      if (pos >= size()) return truncated();
      const std::uint8_t header = bytes[pos];
      // Only a whole byte of 0 is the terminator. 0x20 has length 0 but a row count, and falls to
      // the record length rule instead.
      if (header == 0) {
        return fail(FileRule::TooFewRows, pos, name() + " ends after " + str(rows) + " of " + str(TrackRows) + " rows");
      }
      const std::uint8_t length = header & RecordLengthMask;
      if (!validRecordLength(length)) {
        return fail(FileRule::RecordLengthInvalid, pos,
                    name() + " row " + str(rows) + ": record length " + str(length) + " is not 1, 3, 5 or 7");
      }
      if (rows + recordRows(header) > TrackRows) {
        return fail(FileRule::TooManyRows, pos,
                    name() + " row " + str(rows) + ": a record of " + str(recordRows(header)) + " rows passes row " +
                        str(TrackRows - 1));
      }
      // Must precede checkPairs, which reads the whole record without testing the size.
      if (pos + length > size()) return truncated();
      if (!checkPairs(index, rows, pos, length)) return false;
      rows += recordRows(header);
      pos += length;
    }
    if (pos >= size()) return truncated();
    if (bytes[pos] != 0) {
      return fail(FileRule::TerminatorMissing, pos,
                  name() + ": " + hex(bytes[pos]) + " follows row " + str(TrackRows - 1) + " instead of the 0 that ends it");
    }
    end = pos + 1;
    return true;
  }

  // The command pairs of the record at `record`, the one of track `track` that begins at row `row`.
  bool checkPairs(std::size_t track, std::size_t row, std::uint64_t record, std::uint8_t length) {
    auto where = [=] { return "track " + str(track) + " row " + str(row); };
    int lastRank = -1;
    // Lengths are odd, so pairs come out whole: length 5 visits record + 1 and record + 3, and
    // length 1 visits nothing, leaving an empty row.
    for (std::uint64_t pos = record + 1; pos < record + length; pos += 2) {
      const std::uint8_t command = bytes[pos];
      const std::uint8_t argument = bytes[pos + 1];
      const int rank = commandRank(command);
      if (rank < 0) return fail(FileRule::UnknownCommand, pos, where() + ": unknown command " + hex(command));
      // Ranks must rise strictly, which catches repeats along with wrong order. Bytes 2, 1, 18
      // give ranks 0, 1, 2 and pass; two different effects both have rank 2 and fail.
      if (rank <= lastRank) {
        return fail(FileRule::CommandOrder, pos,
                    where() + ": command " + hex(command) + " out of order (instrument, note, effect, each once)");
      }
      lastRank = rank;
      if (command == CommandInstrument && argument > LastInstrumentArgument) {
        return fail(FileRule::ArgumentOutOfRange, pos + 1,
                    where() + ": instrument argument " + str(argument) + " is above " + str(LastInstrumentArgument));
      }
      if (command == CommandNote && (argument < FirstNote || argument > LastNote)) {
        return fail(FileRule::ArgumentOutOfRange, pos + 1,
                    where() + ": note " + str(argument) + " is not " + str(FirstNote) + " to " + str(LastNote));
      }
      // Such a pair decodes to the same row as no pair at all, so it is refused to keep one
      // spelling per row. Effect 0 with another parameter, or another effect with parameter 0,
      // passes.
      if (command == CommandEffect && argument == 0) {
        return fail(FileRule::EmptyEffectPair, pos, where() + ": effect 0 with parameter 0 is written as a pair");
      }
    }
    return true;
  }

  // Rounds the track area's end up to a multiple of 4: 1301 becomes 1304, and 1304 stays. Working
  // in 64 bits keeps the added 3 from wrapping.
  std::uint64_t sampleTableStart() const { return (std::uint64_t{out.trackAreaEnd_} + 3) & ~std::uint64_t{3}; }

  bool checkPadding() {
    // Covers at most three bytes, and none when the tracks already end on a multiple of 4.
    for (std::uint64_t pos = out.trackAreaEnd_; pos < sampleTableStart(); ++pos) {
      if (pos >= size()) {
        return fail(FileRule::SampleTableTruncated, size(), "the file ends in the padding after the last track");
      }
      if (bytes[pos] != 0) {
        return fail(FileRule::PaddingNotZero, pos, "padding byte holds " + hex(bytes[pos]) + " instead of 0");
      }
    }
    if (out.header_.sampleTableOffset != sampleTableStart()) {
      return fail(FileRule::SampleTableOffsetWrong, record_offset::sampleTableOffset,
                  "sampleTableOffset is " + str(out.header_.sampleTableOffset) + ", expected " +
                      str(sampleTableStart()) + " (the track area ends at " + str(out.trackAreaEnd_) + ")");
    }
    return true;
  }

  bool checkSampleTable() {
    const std::uint64_t table = out.header_.sampleTableOffset;
    if (size() < table + SampleOffsetTableSize) {
      return fail(FileRule::SampleTableTruncated, size(), "the file ends inside the sample offset table");
    }
    // Blocks lie in slot order, not descriptor order, the first right after the table. A 100-byte
    // sample takes 116 bytes with its guard, so the next used slot is 116 further on; empty slots
    // between them hold 0 and do not advance the count.
    std::uint64_t running = table + SampleOffsetTableSize;
    for (std::size_t k = 0; k < WrittenSlots; ++k) {
      const std::uint64_t entryAt = table + 4 * k;
      const std::uint32_t entry = getLittleEndian32(at(entryAt));
      const int owner = slotOwner[k];
      if (owner < 0) {
        if (entry != 0) {
          return fail(FileRule::SampleOffsetWrong, entryAt,
                      "slot " + str(k) + " belongs to no descriptor, but its offset is " + str(entry) + " instead of 0");
        }
        continue;
      }
      if (entry != running) {
        return fail(FileRule::SampleOffsetWrong, entryAt,
                    "slot " + str(k) + " (sample " + str(owner + 1) + ") offset is " + str(entry) + ", expected " +
                        str(running));
      }
      running += std::uint64_t{out.header_.samples[owner].length} + GuardSize;
    }
    return true;
  }

  bool checkSampleBlocks() {
    for (std::size_t k = 0; k < WrittenSlots; ++k) {
      const int owner = slotOwner[k];
      // An unowned slot keeps its block length of 0, the mark by which sampleBlock knows it is
      // empty.
      if (owner < 0) continue;
      const std::uint64_t start = sampleOffsetEntry(k);
      const std::uint64_t length = std::uint64_t{out.header_.samples[owner].length} + GuardSize;
      if (start + length > size()) {
        return fail(FileRule::SampleBlockTruncated, size(),
                    "the block of slot " + str(k) + " (sample " + str(owner + 1) + ", " + str(length) + " bytes at " +
                        str(start) + ") runs past the end of the file");
      }
      out.blockLength_[k] = static_cast<std::uint32_t>(length);
    }
    return true;
  }

  bool checkEnd() {
    // The blocks are known to adjoin, so the table's end plus their lengths is the file's end. A
    // file that is too short has already failed, leaving only surplus bytes to find.
    std::uint64_t end = out.header_.sampleTableOffset + SampleOffsetTableSize;
    for (std::size_t k = 0; k < WrittenSlots; ++k) end += out.blockLength_[k];
    if (size() > end) {
      return fail(FileRule::TrailingBytes, end, str(size() - end) + " bytes follow the last sample block");
    }
    return true;
  }

  std::uint32_t sampleOffsetEntry(std::size_t slot) const {
    return getLittleEndian32(at(std::uint64_t{out.header_.sampleTableOffset} + 4 * slot));
  }
};

std::size_t TrackView::recordCount() const {
  std::size_t records = 0;
  std::size_t rows = 0;
  for (std::size_t pos = 0; rows < TrackRows && pos < stream_.size() && stream_[pos] != 0;
       pos += stream_[pos] & RecordLengthMask) {
    // A byte such as 0x20 has no length to advance by; without this stop it would be counted again
    // and again until 64 rows were reached.
    if ((stream_[pos] & RecordLengthMask) == 0) break;
    rows += recordRows(stream_[pos]);
    ++records;
  }
  return records;
}

DecodedTrack TrackView::rows() const {
  // Rows that the stream does not cover stay empty, so an empty view gives 64 empty rows.
  DecodedTrack out{};
  std::size_t row = 0;
  std::size_t pos = 0;
  while (row < TrackRows && pos < stream_.size() && stream_[pos] != 0) {
    const std::uint8_t header = stream_[pos];
    const std::size_t length = header & RecordLengthMask;
    if (length == 0 || pos + length > stream_.size()) break;
    TrackRow decoded;
    for (std::size_t j = 1; j + 1 < length; j += 2) applyPair(decoded, stream_[pos + j], stream_[pos + j + 1]);
    // The row bound keeps a record with too many rows from writing past the array, since a
    // TrackView can also be built from unchecked bytes.
    for (std::size_t n = 0; n < recordRows(header) && row < TrackRows; ++n) out[row++] = decoded;
    pos += length;
  }
  return out;
}

std::optional<std::size_t> TrackView::firstUnfoldedRow() const {
  std::size_t row = 0;
  std::size_t last = stream_.size();  // the record before, none yet
  for (std::size_t pos = 0; row < TrackRows && pos < stream_.size() && stream_[pos] != 0;) {
    const std::uint8_t header = stream_[pos];
    const std::size_t length = header & RecordLengthMask;
    if (length == 0 || pos + length > stream_.size()) break;
    // The header bytes are left out of the comparison because their row counts may differ. For
    // 0x21 then 0x01, two empty rows are followed by one more that would have fitted, so row 2 is
    // returned; after 0xE1, already 8 rows, a repeat is allowed.
    if (last < pos && recordRows(stream_[last]) < MostRowsPerRecord && (stream_[last] & RecordLengthMask) == length &&
        std::equal(stream_.begin() + last + 1, stream_.begin() + last + length, stream_.begin() + pos + 1)) {
      return row;
    }
    last = pos;
    row += recordRows(header);
    pos += length;
  }
  return std::nullopt;
}

std::string ConvertedModuleFault::describe() const { return "offset " + std::to_string(offset) + ": " + detail; }

TrackView ConvertedModuleFile::track(std::size_t index) const {
  if (index >= header_.trackCount) return TrackView({}, 0);
  const std::uint32_t start = trackOffset(index);
  // Works because tracks adjoin: the next track's offset is this one's end, its terminator
  // included.
  const std::uint32_t end = index + 1 < header_.trackCount ? trackOffset(index + 1) : trackAreaEnd_;
  return TrackView(bytes_.subspan(start, end - start), start);
}

TrackView ConvertedModuleFile::track(std::size_t pattern, std::size_t channel) const {
  // Without this test, channel 4 of pattern 0 in a 4-channel file would quietly become channel 0
  // of pattern 1.
  if (channel >= header_.channelCount) return TrackView({}, 0);
  return track(pattern * header_.channelCount + channel);
}

std::uint32_t ConvertedModuleFile::trackOffset(std::size_t index) const {
  // 0 cannot be mistaken for a track, as tracks lie behind the header and the offset table.
  if (index >= header_.trackCount) return 0;
  return getLittleEndian32(bytes_.data() + TrackTableOffset + 4 * index);
}

std::uint32_t ConvertedModuleFile::sampleOffset(std::size_t slot) const {
  if (slot >= WrittenSlots) return 0;
  return getLittleEndian32(bytes_.data() + header_.sampleTableOffset + 4 * slot);
}

std::span<const std::uint8_t> ConvertedModuleFile::sampleBlock(std::size_t slot) const {
  if (slot >= WrittenSlots || blockLength_[slot] == 0) return {};
  return bytes_.subspan(sampleOffset(slot), blockLength_[slot]);
}

std::span<const std::uint8_t> ConvertedModuleFile::descriptorBlock(std::size_t descriptor) const {
  // The descriptor's number need not be its slot's number, so the block is looked up through
  // `slot`.
  if (descriptor >= header_.sampleCount || header_.samples[descriptor].length == 0) return {};
  return sampleBlock(header_.samples[descriptor].slot);
}

ConvertedModuleResult readConvertedModule(std::span<const std::uint8_t> bytes) {
  // With empty storage the file owns nothing and its view points at the caller's bytes.
  return ConvertedModuleChecker::read({}, bytes);
}

ConvertedModuleResult readConvertedModuleFile(const char* path) {
  ConvertedModuleResult result;
  // Set in advance for a failed open; a failed read changes only the text, and a completed read
  // returns the checker's own result instead.
  result.fault = {FileRule::Unreadable, 0, std::string("cannot open ") + path};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path, "rb"), std::fclose);
  if (!in) return result;
  std::vector<std::uint8_t> storage;
  std::uint8_t chunk[16384];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0;) {
    storage.insert(storage.end(), chunk, chunk + got);
  }
  // fread returns 0 both at the end and on an error, so this test keeps a partly read file from
  // being checked as if it were whole.
  if (std::ferror(in.get()) != 0) {
    result.fault.detail = std::string("cannot read ") + path;
    return result;
  }
  // The vector's buffer moves into the file, so the view stays valid.
  std::span<const std::uint8_t> bytes(storage);
  return ConvertedModuleChecker::read(std::move(storage), bytes);
}

std::optional<ConvertedModuleFault> checkConvertedModule(std::span<const std::uint8_t> bytes) {
  ConvertedModuleResult result = readConvertedModule(bytes);
  if (result) return std::nullopt;
  return std::move(result.fault);
}

}  // namespace tunepak
