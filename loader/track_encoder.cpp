#include "loader/track_encoder.h"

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

// Appends one byte; false when the buffer had to grow and could not. The
// byte is then not counted, and the track fails as a whole.
inline bool appendTrackByte(std::uint8_t byte) {
  encoder.workBuffer[encoder.used++] = byte;
  if (encoder.used > encoder.capacity - FreeMargin && !growWorkBuffer()) {
    --encoder.used;
    encoder.failed = true;
    return false;
  }
  return true;
}

void emitPair(std::uint8_t command, std::uint8_t argument) {
  if (appendTrackByte(command)) appendTrackByte(argument);
}

void emitInstrument(std::uint8_t sampleNumber) { emitPair(CommandInstrument, sampleNumber - 1); }

void emitNote(std::uint8_t note) { emitPair(CommandNote, note); }

void emitEffect(std::uint8_t effect, std::uint8_t parameter) {
  if (effect != 0 || parameter != 0) emitPair(static_cast<std::uint8_t>(CommandEffect + effect), parameter);
}

void beginTrack() {
  encoder.rowHeader = 0;
  encoder.lastHeader = 0;
  encoder.used = 1;
  encoder.workBuffer[0] = 0;
  encoder.failed = false;
}

void encodeCell(const std::uint8_t* cell) {
  std::uint8_t sampleNumber = static_cast<std::uint8_t>((cell[0] & 0x10) | (cell[2] >> 4));
  std::uint16_t period = static_cast<std::uint16_t>(((cell[0] & 0x0F) << 8) | cell[1]);
  std::uint8_t effect = cell[2] & 0x0F;
  std::uint8_t parameter = cell[3];
  std::uint8_t note = periodToNote(period);

  if (sampleNumber != 0) emitInstrument(sampleNumber);
  if (note != 0) emitNote(note);
  emitEffect(effect, parameter);
}

void endRow() {
  std::uint8_t* buffer = encoder.workBuffer.get();
  std::uint16_t rowLength = static_cast<std::uint16_t>(encoder.used - encoder.rowHeader);
  std::uint8_t last = buffer[encoder.lastHeader];
  bool fold = (last >> 5) < MaxRepeat && (last & 0x1F) == rowLength &&
              std::memcmp(buffer + encoder.lastHeader + 1, buffer + encoder.rowHeader + 1,
                          rowLength - 1u) == 0;
  if (fold) {
    buffer[encoder.lastHeader] = static_cast<std::uint8_t>(last + 32);
    encoder.used = static_cast<std::uint16_t>(encoder.rowHeader + 1);
    return;
  }
  buffer[encoder.rowHeader] = static_cast<std::uint8_t>(rowLength);
  encoder.lastHeader = encoder.rowHeader;
  encoder.rowHeader = encoder.used;
  ++encoder.used;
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
  for (int row = 0; row < TrackRows && !encoder.failed; ++row, cell += rowStride) {
    encodeCell(cell);
    if (!encoder.failed) endRow();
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
