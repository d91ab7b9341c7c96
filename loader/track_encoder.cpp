#include "loader/track_encoder.h"

#include <bit>
#include <cstring>
#include <new>

#include "base/last_error.h"
#include "loader/load_sequence.h"

namespace tunepak {

const std::array<std::uint16_t, 60> PeriodTable = {
    1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 906,
    856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480, 453,
    428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240, 226,
    214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120, 113,
    107,  101,  95,   90,   85,   80,   75,   71,   67,   63,   60,  56,
};

namespace {

// The note of every 12-bit period: the first table entry that the period is
// not below gives the note; 0 and periods below the last entry give none.
std::array<std::uint8_t, 4096> noteOfPeriod() {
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

const std::array<std::uint8_t, 4096> NoteOfPeriod = noteOfPeriod();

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

// One row's record as it will stand in the stream: its length (header
// included: 1, 3, 5 or 7) and its command bytes.
struct RowRecord {
  std::uint8_t length = 1;
  std::array<std::uint8_t, 6> commands{};

  void add(std::uint8_t command, std::uint8_t argument) {
    commands[length - 1] = command;
    commands[length] = argument;
    length = static_cast<std::uint8_t>(length + 2);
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

// Whether the first `count` (0..6) of two runs of six bytes agree, compared
// as one word rather than byte by byte.
bool samePrefix(const std::uint8_t* a, const std::uint8_t* b, unsigned count) {
  std::uint64_t x = 0, y = 0;
  std::memcpy(&x, a, 6);
  std::memcpy(&y, b, 6);
  const unsigned bits = 8 * count;
  const std::uint64_t all = ~std::uint64_t{0};
  const std::uint64_t first = bits == 0 ? 0 : std::endian::native == std::endian::little ? all >> (64 - bits) : all << (64 - bits);
  return ((x ^ y) & first) == 0;
}

// Ends the row with `record`: it either repeats the last record, whose header
// then counts one more row (up to 7 further rows), or is written after it,
// with the header byte of the next row reserved behind it. The buffer grows
// first when the record's bytes would reach into its last FreeMargin bytes;
// false when it cannot, and the track then fails.
bool endRow(const RowRecord& record) {
  if (record.length > 1 && encoder.rowHeader + record.length > encoder.capacity - FreeMargin &&
      !growWorkBuffer()) {
    encoder.failed = true;
    return false;
  }
  std::uint8_t* buffer = encoder.workBuffer.get();
  std::uint8_t last = buffer[encoder.lastHeader];
  if ((last >> 5) < MaxRepeat && (last & 0x1F) == record.length &&
      samePrefix(buffer + encoder.lastHeader + 1, record.commands.data(), record.length - 1u)) {
    buffer[encoder.lastHeader] = static_cast<std::uint8_t>(last + 32);
    return true;
  }
  buffer[encoder.rowHeader] = record.length;
  if (record.length > 1) std::memcpy(buffer + encoder.rowHeader + 1, record.commands.data(), record.commands.size());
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
