// Reading a converted module file back: a checked, read-only view of the
// file's bytes. The header, the order list and the descriptors are decoded;
// tracks and sample blocks are views into the bytes, never copies.
//
// Reading checks every structural rule of the file and stops at the first
// broken one, reporting it with its byte offset. The rules are checked in this
// order: the header (reserved bytes, counts, orders, descriptors and their
// slots, the alignment of sampleTableOffset); then, in track table order, each
// track offset followed by the track it points at; the padding after the last
// track and sampleTableOffset itself; the sample offset table; the sample
// blocks; and finally the end of the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tunepak/base/export.h>
#include <tunepak/loader/module_record.h>
#include <tunepak/loader/track_encoder.h>
#include <tunepak/writer/converted_module_writer.h>

namespace tunepak TUNEPAK_API {

// The 1176-byte header, decoded. The fields are those of the song record.
struct ConvertedModuleHeader {
  std::uint16_t songLength = 0;    // song positions in use (may exceed 128, as read from the MOD)
  std::uint16_t patternCount = 0;  // patterns 0..patternCount-1, >= 1
  std::uint16_t trackCount = 0;    // channelCount * patternCount
  std::uint16_t sampleCount = 0;   // leading descriptors in use, <= 31
  std::uint8_t channelCount = 0;   // tracks per pattern, 1..32
  std::uint8_t initialSpeed = 0;   // ticks per row
  std::uint8_t initialTempo = 0;   // beats per minute
  std::array<std::uint8_t, OrderCount> orders{};    // pattern of each song position, < patternCount
  std::array<std::uint8_t, PanCount> channelPan{};  // 0 left .. 255 right
  std::array<SampleDescriptor, DescriptorCount> samples{};
  std::uint32_t sampleTableOffset = 0;  // file offset of the sample offset table, multiple of 4
};

// One row of a track, decoded.
struct TrackRow {
  std::uint8_t instrument = 0;  // sample number 1..31, 0 = none
  std::uint8_t note = 0;        // note value 24..83 (PeriodTable[note - 24]), 0 = none
  std::uint8_t effect = 0;      // effect number 0..15
  std::uint8_t parameter = 0;   // effect parameter 0..255; effect 0 with parameter 0 = no effect

  bool operator==(const TrackRow&) const = default;
};

// The 64 rows of one track.
using DecodedTrack = std::array<TrackRow, TrackRows>;

// One checked TrackStream inside the file.
class TrackView {
 public:
  TrackView(std::span<const std::uint8_t> stream, std::uint32_t offset) : stream_(stream), offset_(offset) {}

  // The whole stream, terminating 0 included.
  std::span<const std::uint8_t> bytes() const { return stream_; }
  // File offset of the stream's first byte.
  std::uint32_t offset() const { return offset_; }
  // Number of row records (each 1 to 8 rows).
  std::size_t recordCount() const;
  // The 64 rows, walked by record lengths, folded rows repeated.
  DecodedTrack rows() const;
  // The first row whose record repeats the one before it while that one
  // stands for fewer than 8 rows: the track encoder folds such a row into
  // the record before, so no encoding of a MOD holds it. Nothing when every
  // record is folded as the encoder folds it.
  std::optional<std::size_t> firstUnfoldedRow() const;

 private:
  std::span<const std::uint8_t> stream_;
  std::uint32_t offset_;
};

// The structural rules of the file. Each fault names one.
enum class FileRule {
  Unreadable,               // the file could not be opened or read (not a rule of the content)
  HeaderTruncated,          // the file is shorter than the 1176-byte header
  ReservedNotZero,          // a reserved byte of the header or of a descriptor is not 0
  PatternCountZero,         // patternCount is 0
  SampleCountTooLarge,      // sampleCount is above 31
  ChannelCountOutOfRange,   // channelCount is 0 or above 32
  TrackCountMismatch,       // trackCount is not channelCount * patternCount
  OrderOutOfRange,          // an order entry names a pattern at or past patternCount
  UnusedDescriptorNotZero,  // a descriptor at or past sampleCount is not all 0
  LoopEndPastLength,        // loopEnd is above length
  LoopEmpty,                // a looped sample's loopStart is not below its loopEnd
  SlotWithoutSample,        // a descriptor of length 0 names a slot (slot is not 0xFFFF)
  SampleWithoutSlot,        // a descriptor with data names no written slot (slot above 30)
  SlotShared,               // two descriptors name the same slot
  SampleTableMisaligned,    // sampleTableOffset is not a multiple of 4
  TrackTableTruncated,      // the file ends inside the track offset table
  TrackOffsetWrong,         // a track offset is not where the previous track ends
  TrackTruncated,           // a track runs past the end of the file
  RecordLengthInvalid,      // a record length is not 1, 3, 5 or 7
  TooManyRows,              // a track's records cover more than 64 rows
  TooFewRows,               // a track ends before 64 rows
  TerminatorMissing,        // the byte after a track's 64th row is not 0
  UnknownCommand,           // a command byte is not 1 (note), 2 (instrument) or 3..18 (effect)
  CommandOrder,             // commands not in the order instrument, note, effect, or one repeated
  ArgumentOutOfRange,       // an instrument argument above 30, or a note outside 24..83
  EmptyEffectPair,          // an effect pair for effect 0 with parameter 0
  PaddingNotZero,           // a padding byte after the last track is not 0
  SampleTableOffsetWrong,   // sampleTableOffset is not the track area's end rounded up to 4
  SampleTableTruncated,     // the file ends inside the sample offset table
  SampleOffsetWrong,        // a sample offset is not the running offset, or not 0 for an unused slot
  SampleBlockTruncated,     // a sample block (length + 16 bytes) runs past the end of the file
  TrailingBytes,            // bytes follow the last sample block
};

// The first broken rule of a file.
struct ConvertedModuleFault {
  FileRule rule = FileRule::Unreadable;
  std::uint64_t offset = 0;  // byte offset from the start of the file at which the rule breaks
  std::string detail;        // one line saying what broke, for a person

  // "offset N: detail"
  std::string describe() const;
};

// A checked converted module file. Move-only: its views point into bytes that
// it either owns (read from a file) or that the caller keeps alive.
class ConvertedModuleFile {
 public:
  ConvertedModuleFile(ConvertedModuleFile&&) = default;
  ConvertedModuleFile& operator=(ConvertedModuleFile&&) = default;
  ConvertedModuleFile(const ConvertedModuleFile&) = delete;
  ConvertedModuleFile& operator=(const ConvertedModuleFile&) = delete;

  const ConvertedModuleHeader& header() const { return header_; }
  // The whole file.
  std::span<const std::uint8_t> bytes() const { return bytes_; }

  // Track `index` of the track table (pattern index / channelCount, channel
  // index % channelCount); an empty view when `index` >= trackCount.
  TrackView track(std::size_t index) const;
  TrackView track(std::size_t pattern, std::size_t channel) const;
  // File offset of track `index` (trackOffsetTable entry).
  std::uint32_t trackOffset(std::size_t index) const;
  // First byte after the last track.
  std::uint32_t trackAreaEnd() const { return trackAreaEnd_; }

  // The block of sample store slot 0..30, length + 16 bytes; empty when the
  // slot is empty or out of range.
  std::span<const std::uint8_t> sampleBlock(std::size_t slot) const;
  // The block of descriptor 0..30; empty when it has no data.
  std::span<const std::uint8_t> descriptorBlock(std::size_t descriptor) const;
  // File offset of slot 0..30's block (sampleOffsetTable entry), 0 for an empty slot.
  std::uint32_t sampleOffset(std::size_t slot) const;

 private:
  friend struct ConvertedModuleChecker;
  ConvertedModuleFile() = default;

  std::vector<std::uint8_t> storage_;  // the file's bytes when read from a file
  std::span<const std::uint8_t> bytes_;
  ConvertedModuleHeader header_;
  std::uint32_t trackAreaEnd_ = 0;
  std::array<std::uint32_t, WrittenSlots> blockLength_{};  // 0 for an empty slot
};

// The outcome of reading: the file, or the first broken rule.
struct ConvertedModuleResult {
  std::optional<ConvertedModuleFile> file;
  ConvertedModuleFault fault;  // meaningful only when `file` is empty

  explicit operator bool() const { return file.has_value(); }
};

// Checks and views bytes that the caller keeps alive as long as the result.
ConvertedModuleResult readConvertedModule(std::span<const std::uint8_t> bytes);
// Reads the whole file at `path` and checks it; the result owns the bytes.
ConvertedModuleResult readConvertedModuleFile(const char* path);

// The first broken rule of `bytes`, or none for a sound file.
std::optional<ConvertedModuleFault> checkConvertedModule(std::span<const std::uint8_t> bytes);

}  // namespace tunepak
