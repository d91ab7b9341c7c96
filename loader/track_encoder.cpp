#include "loader/track_encoder.h"

#include <bit>
#include <cstring>
#include <new>

#include "base/last_error.h"
#include "loader/load_sequence.h"

namespace tunepak {

constexpr std::array<std::uint16_t, 60> PeriodTable = {
    1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 906,
    856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480, 453,
    428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240, 226,
    214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120, 113,
    107,  101,  95,   90,   85,   80,   75,   71,   67,   63,   60,  56,
};

namespace {

// The note of every 12-bit period: the first table entry that the period is
// not below gives the note; 0 and periods below the last entry give none.
constexpr std::array<std::uint8_t, 4096> noteOfPeriod() {
  std::array<std::uint8_t, 4096> notes{};
  for (std::size_t period = 1; period < notes.size(); ++period) {
    for (std::size_t i = 0; i < PeriodTable.size(); ++i) {
      if (period >= PeriodTable[i]) {
        notes[period] = static_cast<std::uint8_t>(FirstNote + i);
        break;
      }
    }
  }
  return notes;
}

constexpr std::array<std::uint8_t, 4096> NoteOfPeriod = noteOfPeriod();

}  // namespace

std::uint8_t periodToNote(std::uint16_t period) { return period < NoteOfPeriod.size() ? NoteOfPeriod[period] : 24; }

namespace {

constexpr std::uint16_t CapacityStep = 128;
constexpr std::uint16_t FreeMargin = 16;  // room for the next header and the terminator
constexpr std::uint8_t MaxRepeat = 7;

// The one encoder of a load: the work buffer in which a track is built.
struct TrackEncoder {
  std::unique_ptr<std::uint8_t[]> workBuffer;
  std::uint16_t capacity = 0;    // bytes in workBuffer: 128, +128 per growth
  std::uint16_t used = 0;        // bytes in use; the next byte goes here
  std::uint16_t rowHeader = 0;   // header byte reserved for the row being encoded
  std::uint16_t lastHeader = 0;  // header of the last record written
  bool failed = false;           // the work buffer could not grow for this track
};

TrackEncoder encoder;

[[gnu::noinline]] bool growWorkBuffer() {
  std::uint16_t grown = static_cast<std::uint16_t>(encoder.capacity + CapacityStep);
  if (!allocationAllowed()) return false;
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[grown]());
  if (!buffer) return false;
  std::memcpy(buffer.get(), encoder.workBuffer.get(), encoder.capacity);
  encoder.workBuffer = std::move(buffer);
  encoder.capacity = grown;
  return true;
}

void beginTrack() {
  encoder.rowHeader = 0;
  encoder.lastHeader = 0;
  encoder.used = 1;
  encoder.workBuffer[0] = 0;
  encoder.failed = false;
}

// Byte `index` of a word as it lies in memory.
constexpr unsigned byteShift(unsigned index) {
  return std::endian::native == std::endian::little ? 8 * index : 56 - 8 * index;
}

// One row's record as it will stand in the stream: its length (header
// included: 1, 3, 5 or 7) and its command bytes, held in one word in memory
// order, so that it is built, compared and stored without byte-wide traffic.
struct RowRecord {
  std::uint8_t length = 1;
  std::uint64_t commands = 0;

  void add(std::uint8_t command, std::uint8_t argument) {
    commands |= std::uint64_t{command} << byteShift(length - 1u) | std::uint64_t{argument} << byteShift(length);
    length = static_cast<std::uint8_t>(length + 2);
  }
  // The bits of the command bytes in a word loaded from memory.
  std::uint64_t mask() const {
    std::uint64_t mask = 0;
    for (unsigned i = 0; i + 1 < length; ++i) mask |= std::uint64_t{0xFF} << byteShift(i);
    return mask;
  }
};

RowRecord encodeCell(const std::uint8_t* cell) {
  std::uint8_t sampleNumber = static_cast<std::uint8_t>((cell[0] & 0x10) | (cell[2] >> 4));
  std::uint16_t period = static_cast<std::uint16_t>(((cell[0] & 0x0F) << 8) | cell[1]);
  std::uint8_t effect = cell[2] & 0x0F;
  std::uint8_t parameter = cell[3];
  std::uint8_t note = periodToNote(period);

  RowRecord record;
  if (sampleNumber != 0) record.add(CommandInstrument, static_cast<std::uint8_t>(sampleNumber - 1));
  if (note != 0) record.add(CommandNote, note);
  if (effect != 0 || parameter != 0) record.add(static_cast<std::uint8_t>(CommandEffect + effect), parameter);
  return record;
}

// Ends the row with `record`: it either repeats the last record, whose header
// then counts one more row (up to 7 further rows), or is written after it,
// with the header byte of the next row reserved behind it. The buffer grows
// first when the record's bytes would reach into its last FreeMargin bytes;
// false when it cannot, and the track then fails.
//
// The eight bytes after a header are always inside the buffer: a record with
// commands ends at least FreeMargin bytes before the buffer's end, and the at
// most eight records without commands in a track (64 rows, 8 to a record)
// take one byte each.
bool endRow(const RowRecord& record) {
  if (record.length > 1 && encoder.rowHeader + record.length > encoder.capacity - FreeMargin &&
      !growWorkBuffer()) {
    encoder.failed = true;
    return false;
  }
  std::uint8_t* buffer = encoder.workBuffer.get();
  std::uint8_t last = buffer[encoder.lastHeader];
  if ((last >> 5) < MaxRepeat && (last & 0x1F) == record.length) {
    std::uint64_t lastCommands;
    std::memcpy(&lastCommands, buffer + encoder.lastHeader + 1, sizeof lastCommands);
    if (((lastCommands ^ record.commands) & record.mask()) == 0) {
      buffer[encoder.lastHeader] = static_cast<std::uint8_t>(last + 32);
      return true;
    }
  }
  buffer[encoder.rowHeader] = record.length;
  if (record.length > 1) std::memcpy(buffer + encoder.rowHeader + 1, &record.commands, sizeof record.commands);
  encoder.lastHeader = encoder.rowHeader;
  encoder.rowHeader = static_cast<std::uint16_t>(encoder.rowHeader + record.length);
  encoder.used = static_cast<std::uint16_t>(encoder.rowHeader + 1);
  return true;
}

TrackBlock finishTrack() {
  encoder.workBuffer[encoder.rowHeader] = 0;
  TrackBlock block = ByteBlock::allocate(encoder.used);
  if (!block) {
    setLastError(ErrorAllocatingMemory);
    return block;
  }
  std::memcpy(block.data(), encoder.workBuffer.get(), encoder.used);
  return block;
}

}  // namespace

int openTrackEncoder() {
  encoder = TrackEncoder{};
  if (allocationAllowed()) encoder.workBuffer.reset(new (std::nothrow) std::uint8_t[CapacityStep]());
  if (!encoder.workBuffer) {
    setLastError(ErrorAllocatingMemory);
    return 0;
  }
  encoder.capacity = CapacityStep;
  return 1;
}

void closeTrackEncoder() { encoder = TrackEncoder{}; }

TrackBlock encodeTrack(const std::uint8_t* firstCell) {
  const std::size_t rowStride = static_cast<std::size_t>(workingRecord().channelCount) * 4;
  beginTrack();
  const std::uint8_t* cell = firstCell;
  for (int row = 0; row < TrackRows; ++row, cell += rowStride) {
    if (!endRow(encodeCell(cell))) break;
  }
  if (encoder.failed) {
    // The buffer could not grow: rather than write past its capacity, the
    // track fails like any other allocation of the encoder.
    setLastError(ErrorAllocatingMemory);
    return TrackBlock{};
  }
  return finishTrack();
}

}  // namespace tunepak
