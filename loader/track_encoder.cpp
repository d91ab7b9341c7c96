#include <tunepak/loader/track_encoder.h>

#include <algorithm>
#include <bit>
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
constexpr unsigned RepeatShift = 5;       // a header's repeat count sits above its length
constexpr std::uint64_t LengthBits = 0x1F;

// The one encoder of a load: the work buffer in which a track is built, and
// the rows of the channels being encoded.
//
// A track is written record by record, each as one 8-byte store of its
// header and commands; the bytes past a record are overwritten by the next
// one or never copied. A record with commands is written only where it ends
// at least FreeMargin bytes before the capacity, and at most eight records
// without commands follow one another (64 rows, 8 to a record), so that
// every store stays inside the capacity.
struct TrackEncoder {
  std::unique_ptr<std::uint8_t[]> workBuffer;
  std::uint16_t capacity = 0;  // bytes in workBuffer: 128, +128 per growth
};

TrackEncoder encoder;

std::unique_ptr<std::uint8_t[]> allocateWorkBuffer(std::uint16_t capacity) {
  if (!allocationAllowed()) return nullptr;
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[capacity]());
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

// Four cells side by side, one in each lane: four adjacent channels of a
// row, or the values computed from them. The compiler's portable vector
// type, so that one operation acts on all four cells (one instruction where
// the target has vectors of 16 bytes, four where it has none).
constexpr int Lanes = 4;
using Lanes32 = std::uint32_t __attribute__((vector_size(16)));
using Comparison32 = std::int32_t __attribute__((vector_size(16)));  // what == gives: -1 or 0

Lanes32 lanesOf(std::uint32_t value) { return Lanes32{value, value, value, value}; }

// The lane-wise mask of a comparison: all ones where it holds, else 0.
Lanes32 maskOf(Comparison32 comparison) { return reinterpret_cast<Lanes32>(comparison); }

// One row's record in every lane as the 64-bit little-endian value of its
// first eight bytes: the header (its length, 1, 3, 5 or 7, and no repeat)
// and the command bytes, 0 past the record. Records equal as values are
// equal records.
struct RowRecords {
  Lanes32 low;   // bytes 0-3
  Lanes32 high;  // bytes 4-7
};

// Which pairs a cell has depends on the data alone, so the records are built
// without branches: each pair (command in its low byte, argument in the
// next; 0 when absent) placed after the pairs present before it.
RowRecords recordsOfRow(const std::uint8_t* cells) {
  Lanes32 cell;
  std::memcpy(&cell, cells, sizeof cell);
  if constexpr (std::endian::native == std::endian::big) {
    cell = (cell >> 24) | (cell >> 8 & 0xFF00) | (cell << 8 & 0xFF0000) | cell << 24;
  }
  // Byte 0 in bits 0-7 of a lane, byte 3 in bits 24-31.
  const Lanes32 sample = (cell & 0x10) | (cell >> 20 & 0x0F);
  const Lanes32 period = (cell & 0x0F) << 8 | (cell >> 8 & 0xFF);
  const Lanes32 effect = cell >> 16 & 0xFF0F;  // effect number, parameter
  const Lanes32 note = {NotePairOfPeriod[period[0]], NotePairOfPeriod[period[1]], NotePairOfPeriod[period[2]],
                        NotePairOfPeriod[period[3]]};
  const Lanes32 noInstrument = maskOf(sample == 0);
  const Lanes32 noNote = maskOf(note == 0);
  const Lanes32 noEffect = maskOf(effect == 0);
  // (sample - 1) << 8 | CommandInstrument, with the sample 1..31.
  const Lanes32 instrument = ((sample << 8) + (CommandInstrument - 0x100)) & ~noInstrument;
  const Lanes32 effectPair = (effect + CommandEffect) & ~noEffect;
  const Lanes32 first = instrument | (note & noInstrument) | (effectPair & noInstrument & noNote);
  const Lanes32 second = (note & ~noInstrument) | (effectPair & (noInstrument ^ noNote));
  const Lanes32 third = effectPair & ~(noInstrument | noNote);
  // Each absent pair is -1 in its mask and takes two bytes off 7.
  const Lanes32 length = lanesOf(7) + 2 * (noInstrument + noNote + noEffect);
  return RowRecords{length | first << 8 | second << 24, second >> 8 | third << 8};
}

// The records of every row of up to four channels, in lanes: how each track
// is written is decided from them whole, before any byte goes out.
struct ChannelRows {
  // Each row's record as RowRecords holds it, less one repeat (32), so that
  // adding its repeats + 1 shifted gives the header: the header's place in
  // the value is below every command byte, and adding back what was taken
  // undoes the borrow.
  std::uint64_t recordLessOne[TrackRows][Lanes];
  std::uint64_t sameAsBefore[Lanes];  // bit r: row r's record equals row r - 1's
  std::uint32_t lengthSum[Lanes];     // of every row's record, as if none repeated
};

ChannelRows rows;

using Lanes64 = std::uint64_t __attribute__((vector_size(16)));

// Lanes 0 and 1 (`upper` false) or 2 and 3 of the records as 64-bit values.
template <bool upper>
Lanes64 recordPairOf(const RowRecords& records) {
#if defined(__clang__)
  const Lanes32 pair = upper ? __builtin_shufflevector(records.low, records.high, 2, 6, 3, 7)
                             : __builtin_shufflevector(records.low, records.high, 0, 4, 1, 5);
#else
  const Lanes32 pair =
      __builtin_shuffle(records.low, records.high, upper ? Lanes32{2, 6, 3, 7} : Lanes32{0, 4, 1, 5});
#endif
  if constexpr (std::endian::native == std::endian::big) {
    return reinterpret_cast<Lanes64>(pair) >> 32 | reinterpret_cast<Lanes64>(pair) << 32;
  }
  return reinterpret_cast<Lanes64>(pair);
}

// Fills `rows` from the 64 rows of four cells that start at `cells`, rows
// `rowStride` bytes apart. Row 0 is compared with a record that no row has
// (all bytes 0xFF: no header is), so that it always begins a record.
void readChannelRows(const std::uint8_t* cells, std::size_t rowStride) {
  RowRecords last{lanesOf(~0u), lanesOf(~0u)};
  Lanes32 sum = lanesOf(0);
  Lanes32 same[2] = {lanesOf(0), lanesOf(0)};  // rows 0-31, 32-63: bit 31 in, shifted down
  for (int half = 0; half < 2; ++half) {
    for (int r = 32 * half; r < 32 * half + 32; ++r, cells += rowStride) {
      const RowRecords records = recordsOfRow(cells);
      const Lanes32 equal = maskOf(records.low == last.low) & maskOf(records.high == last.high);
      same[half] = same[half] >> 1 | (equal & 0x80000000u);
      sum += records.low & LengthBits;
      const Lanes64 lessOne[2] = {recordPairOf<false>(records) - 32, recordPairOf<true>(records) - 32};
      std::memcpy(rows.recordLessOne[r], lessOne, sizeof lessOne);
      last = records;
    }
  }
  for (int k = 0; k < Lanes; ++k) {
    rows.sameAsBefore[k] = same[0][k] | std::uint64_t{same[1][k]} << 32;
    rows.lengthSum[k] = sum[k];
  }
}

// The rows of lane `lane` that begin a record: every row that differs from
// the row before, and in a run of equal rows every eighth, since a record
// stands for at most 8 rows. Row r of a run begins one when the row 8 before
// it does and rows r - 7 to r all equal the row before them; the doubling
// steps carry that over runs of any length.
std::uint64_t recordStarts(int lane) {
  const std::uint64_t same = rows.sameAsBefore[lane];
  std::uint64_t carried = same & same << 1;
  carried &= carried << 2;
  carried &= carried << 4;  // rows r - 7 to r all equal the row before them
  std::uint64_t starts = ~same;
  starts |= carried & starts << 8;
  carried &= carried << 8;
  starts |= carried & starts << 16;
  carried &= carried << 16;
  starts |= carried & starts << 32;
  return starts;
}

// Writes the records of lane `lane` into the work buffer and the terminator
// after them; the stream's length, or 0 when the buffer had to grow and
// could not. `Growing`: the records may not fit the capacity, so the buffer
// grows first wherever the row-by-row rule grows it: when a row with
// commands, were its bytes appended after what the track holds so far,
// would reach into the last FreeMargin bytes; a row that repeats its record
// comes after that record's bytes.
template <bool Growing>
std::uint32_t writeTrack(int lane) {
  std::uint8_t* buffer = encoder.workBuffer.get();
  std::uint32_t limit = std::uint32_t{encoder.capacity} - FreeMargin;
  std::uint32_t used = 0;
  // Writes the record of row `row`, which stands for `count` rows; false when
  // the buffer had to grow and could not.
  const auto write = [&](int row, int count) {
    const std::uint64_t record = rows.recordLessOne[row][lane] + (std::uint64_t(count) << RepeatShift);
    const auto length = static_cast<std::uint32_t>(record & LengthBits);
    if constexpr (Growing) {
      const std::uint32_t reach = used + length * (count > 1 ? 2 : 1);
      if (length > 1 && reach > limit) {
        if (!growWorkBuffer()) return false;
        buffer = encoder.workBuffer.get();
        limit = std::uint32_t{encoder.capacity} - FreeMargin;
      }
    }
    putLittleEndian64(buffer + used, record);
    used += length;
    return true;
  };
  std::uint64_t starts = recordStarts(lane);
  int row = 0;  // starts always holds row 0
  for (starts &= starts - 1; starts != 0; starts &= starts - 1) {
    const int next = std::countr_zero(starts);
    if (!write(row, next - row)) return 0;
    row = next;
  }
  if (!write(row, TrackRows - row)) return 0;
  buffer[used] = 0;
  return used + 1;
}

TrackBlock finishTrack(std::uint32_t used) {
  TrackBlock block = ByteBlock::allocateToFill(used);
  if (!block) {
    setLastError(ErrorAllocatingMemory);
    return block;
  }
  std::memcpy(block.data(), encoder.workBuffer.get(), used);
  return block;
}

// Encodes `count` (1..4) channels whose row-0 cells lie side by side at
// `cells`, rows `rowStride` bytes apart, into tracks[0..count-1]. Fewer than
// four are read through a copy with empty cells beside them.
bool encodeChannels(const std::uint8_t* cells, std::size_t rowStride, int count, TrackBlock* tracks) {
  if (count < Lanes) {
    static std::uint8_t group[TrackRows][Lanes * 4];
    std::memset(group, 0, sizeof group);
    for (int r = 0; r < TrackRows; ++r) std::memcpy(group[r], cells + r * rowStride, 4 * std::size_t(count));
    cells = group[0];
    rowStride = sizeof group[0];
  }
  readChannelRows(cells, rowStride);
  for (int k = 0; k < count; ++k) {
    // When every row's record fits, however they fold, the buffer need not grow.
    const std::uint32_t used =
        rows.lengthSum[k] <= std::uint32_t{encoder.capacity} - FreeMargin ? writeTrack<false>(k) : writeTrack<true>(k);
    if (used == 0) {
      setLastError(ErrorAllocatingMemory);
      return false;
    }
    tracks[k] = finishTrack(used);
    if (!tracks[k]) return false;
  }
  return true;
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

TrackBlock encodeTrack(const std::uint8_t* firstCell) {
  TrackBlock track;
  encodeChannels(firstCell, std::size_t{workingRecord().channelCount} * 4, 1, &track);
  return track;
}

bool encodePattern(const std::uint8_t* pattern, TrackBlock* tracks) {
  const int channels = workingRecord().channelCount;
  const std::size_t rowStride = std::size_t(channels) * 4;
  for (int k = 0; k < channels; k += Lanes) {
    if (!encodeChannels(pattern + 4 * k, rowStride, std::min(channels - k, Lanes), tracks + k)) return false;
  }
  return true;
}

}  // namespace tunepak
