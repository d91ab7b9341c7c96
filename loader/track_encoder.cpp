#include <tunepak/loader/track_encoder.h>

#include <cstring>
#include <new>

#include <tunepak/base/last_error.h>
#include <tunepak/base/little_endian.h>
#include <tunepak/loader/load_sequence.h>

namespace tunepak {

constexpr std::array<std::uint16_t, 60> PeriodTable = {
    1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 906,
    856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480, 453,
    428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240, 226,
    214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120, 113,
    107,  101,  95,   90,   85,   80,   75,   71,   67,   63,   60,  56,
};

namespace {

// The note command pair of every 12-bit period (CommandNote in the low byte,
// the note in the high byte): the first table entry that the period is not
// below gives the note; 0 and periods below the last entry give no pair, 0.
constexpr std::array<std::uint16_t, 4096> notePairOfPeriod() {
  std::array<std::uint16_t, 4096> pairs{};
  for (std::size_t period = 1; period < pairs.size(); ++period) {
    for (std::size_t i = 0; i < PeriodTable.size(); ++i) {
      if (period >= PeriodTable[i]) {
        pairs[period] = static_cast<std::uint16_t>((FirstNote + i) << 8 | CommandNote);
        break;
      }
    }
  }
  return pairs;
}

constexpr std::array<std::uint16_t, 4096> NotePairOfPeriod = notePairOfPeriod();

}  // namespace

std::uint8_t periodToNote(std::uint16_t period) {
  return period < NotePairOfPeriod.size() ? static_cast<std::uint8_t>(NotePairOfPeriod[period] >> 8) : 24;
}

namespace {

constexpr std::uint16_t CapacityStep = 128;
constexpr std::uint16_t FreeMargin = 16;  // room for the next header and the terminator
constexpr std::uint16_t Slack = 8;        // bytes allocated beyond the capacity
constexpr std::uint8_t MaxRepeat = 7;

// The one encoder of a load: the work buffer in which a track is built.
//
// Every row stores eight command bytes after the header reserved for it,
// whatever its record's length and whether it repeats the last record; the
// bytes past its record are overwritten by the next ones or never copied.
// The Slack bytes allocated beyond the capacity keep that store inside the
// buffer: a record with commands ends at least FreeMargin bytes before the
// capacity, and the at most eight records without commands in a track (64
// rows, 8 to a record) take one byte each.
struct TrackEncoder {
  std::unique_ptr<std::uint8_t[]> workBuffer;
  std::uint16_t capacity = 0;  // bytes in workBuffer before its Slack: 128, +128 per growth
};

TrackEncoder encoder;

std::unique_ptr<std::uint8_t[]> allocateWorkBuffer(std::uint16_t capacity) {
  if (!allocationAllowed()) return nullptr;
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[capacity + Slack]());
}

[[gnu::noinline]] bool growWorkBuffer() {
  std::uint16_t grown = static_cast<std::uint16_t>(encoder.capacity + CapacityStep);
  std::unique_ptr<std::uint8_t[]> buffer = allocateWorkBuffer(grown);
  if (!buffer) return false;
  std::memcpy(buffer.get(), encoder.workBuffer.get(), encoder.capacity);
  encoder.workBuffer = std::move(buffer);
  encoder.capacity = grown;
  return true;
}

// The instrument command pair of every sample number (CommandInstrument in
// the low byte, the sample number - 1 in the high byte); 0 for none.
constexpr std::array<std::uint16_t, 32> instrumentPairOfSample() {
  std::array<std::uint16_t, 32> pairs{};
  for (std::size_t sample = 1; sample < pairs.size(); ++sample) {
    pairs[sample] = static_cast<std::uint16_t>((sample - 1) << 8 | CommandInstrument);
  }
  return pairs;
}

constexpr std::array<std::uint16_t, 32> InstrumentPairOfSample = instrumentPairOfSample();

// The bits a command pair takes in a record: 16 when it is present (not 0),
// else 0.
constexpr unsigned pairBits(std::uint32_t pair) { return unsigned{pair != 0} << 4; }

// One row's record as it will stand in the stream: its length (header
// included: 1, 3, 5 or 7) and its command bytes as the little-endian value of
// the eight bytes after the header (0 past the record), so that it is built,
// compared and stored whole.
struct RowRecord {
  std::uint32_t length;
  std::uint64_t commands;
};

// Which pairs a cell has depends on the data alone, so the record is built
// without branches: each pair (command in its low byte, argument in the next;
// 0 when absent) moved past the pairs present before it.
RowRecord encodeCell(const std::uint8_t* cell) {
  const std::uint32_t instrument = InstrumentPairOfSample[(cell[0] & 0x10) | cell[2] >> 4];
  const std::uint32_t note = NotePairOfPeriod[(cell[0] << 8 | cell[1]) & 0x0FFF];
  const std::uint32_t effect = getLittleEndian16(cell + 2) & 0xFF0F;  // effect number, parameter
  const std::uint32_t effectPair = (effect + CommandEffect) & (0u - (effect != 0));
  const unsigned noteShift = pairBits(instrument);
  const unsigned effectShift = noteShift + pairBits(note);
  return RowRecord{(effectShift + pairBits(effect)) / 8 + 1,
                   instrument | std::uint64_t{note} << noteShift | std::uint64_t{effectPair} << effectShift};
}

TrackBlock finishTrack(std::uint16_t used) {
  TrackBlock block = ByteBlock::allocateToFill(used);
  if (!block) {
    setLastError(ErrorAllocatingMemory);
    return block;
  }
  std::memcpy(block.data(), encoder.workBuffer.get(), used);
  return block;
}

}  // namespace

int openTrackEncoder() {
  encoder = TrackEncoder{};
  encoder.workBuffer = allocateWorkBuffer(CapacityStep);
  if (!encoder.workBuffer) {
    setLastError(ErrorAllocatingMemory);
    return 0;
  }
  encoder.capacity = CapacityStep;
  return 1;
}

void closeTrackEncoder() { encoder = TrackEncoder{}; }

// Each row either repeats the last record, whose header then counts one more
// row (up to 7 further rows), or is written after it, with the header byte of
// the next row reserved behind it. Whether it repeats depends on the data
// alone, so the row is stored either way and the header's place and the next
// row's are chosen by selects. The buffer grows first when the row's record,
// if it has commands, would reach into the last FreeMargin bytes; the track
// fails when it cannot.
TrackBlock encodeTrack(const std::uint8_t* firstCell) {
  const std::size_t rowStride = static_cast<std::size_t>(workingRecord().channelCount) * 4;
  std::uint8_t* buffer = encoder.workBuffer.get();
  std::uint32_t limit = encoder.capacity - FreeMargin;
  std::uint32_t rowHeader = 0;   // header byte reserved for the row being encoded
  std::uint32_t lastHeader = 0;  // header of the last record written
  // The command bytes of the last record written. Every pair's command byte
  // is not 0, so records with the same command bytes have the same length
  // too; before the first row, a value no record has (records have six bytes
  // of commands at most).
  std::uint64_t lastCommands = ~std::uint64_t{0};
  std::uint32_t repeats = 0;     // further rows the last record stands for, in bits 5-7
  const std::uint8_t* const end = firstCell + TrackRows * rowStride;
  for (const std::uint8_t* cell = firstCell; cell != end; cell += rowStride) {
    const RowRecord record = encodeCell(cell);
    if ((record.length > 1) & (rowHeader + record.length > limit)) [[unlikely]] {
      // Rather than write past its capacity, the track fails like any other
      // allocation of the encoder.
      if (!growWorkBuffer()) {
        setLastError(ErrorAllocatingMemory);
        return TrackBlock{};
      }
      buffer = encoder.workBuffer.get();
      limit = encoder.capacity - FreeMargin;
    }
    // All ones when the row repeats the last record, else 0: selects made
    // with it rather than conditional expressions, which compilers turn into
    // branches.
    const std::uint32_t repeat =
        0u - static_cast<std::uint32_t>((record.commands == lastCommands) & (repeats < MaxRepeat << 5));
    putLittleEndian64(buffer + rowHeader + 1, record.commands);
    repeats = (repeats + 32) & repeat;
    lastHeader = ((lastHeader ^ rowHeader) & repeat) ^ rowHeader;
    buffer[lastHeader] = static_cast<std::uint8_t>(record.length | repeats);
    rowHeader += record.length & ~repeat;
    lastCommands = record.commands;
  }
  buffer[rowHeader] = 0;
  return finishTrack(static_cast<std::uint16_t>(rowHeader + 1));
}

}  // namespace tunepak
