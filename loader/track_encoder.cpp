#include <tunepak/loader/track_encoder.h>

#include <algorithm>
#include <bit>
#include <utility>
#include <cstring>
#include <new>

#include <tunepak/base/last_error.h>
#include <tunepak/base/little_endian.h>
#include <tunepak/base/processor.h>
#include <tunepak/loader/load_sequence.h>

// Where the target has no vector registers (32-bit x86 below SSE), GCC warns
// that the kernel's functions pass vectors otherwise than code that has
// them; they are always inlined, never called across that boundary.
#if defined(__GNUC__) && !defined(__clang__) && defined(__i386__) && !defined(__SSE__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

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
// One entry more, 0, so that four bytes read at any period's entry lie in
// the table.
constexpr std::size_t PeriodCount = 4096;
constexpr std::array<std::uint16_t, PeriodCount + 1> notePairOfPeriod() {
  std::array<std::uint16_t, PeriodCount + 1> pairs{};
  for (std::size_t period = 1; period < PeriodCount; ++period) {
    for (std::size_t i = 0; i < PeriodTable.size(); ++i) {
      if (period >= PeriodTable[i]) {
        pairs[period] = static_cast<std::uint16_t>((FirstNote + i) << 8 | CommandNote);
        break;
      }
    }
  }
  return pairs;
}

constexpr std::array<std::uint16_t, PeriodCount + 1> NotePairOfPeriod = notePairOfPeriod();

}  // namespace

std::uint8_t periodToNote(std::uint16_t period) {
  return period < PeriodCount ? static_cast<std::uint8_t>(NotePairOfPeriod[period] >> 8) : 24;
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

// The records of every row of four adjacent channels, in lanes: how each
// track is written is decided from them whole, before any byte goes out.
struct ChannelRows {
  // Each row's record as a 64-bit little-endian value of its first eight
  // bytes (the header, with its length, 1, 3, 5 or 7, and no repeat; the
  // command bytes; 0 past the record), less one repeat (32): adding the
  // rows it stands for, shifted, gives its header, and the borrow from the
  // header's place, below every command byte, is undone by it. Records equal
  // as values are equal records.
  std::uint64_t recordLessOne[TrackRows][4];
  std::uint64_t sameAsBefore[4];  // bit r: row r's record equals row r - 1's
  std::uint32_t lengthSum[4];     // of every row's record, as if none repeated
};

// The kernel for any target: four cells a step, one row, in the compiler's
// portable vector type (one instruction an operation where the target has
// vectors of 16 bytes, SSE2 on x86-64 and SIMD128 in WebAssembly; four where
// it has none).
namespace four_lanes {
#define TUNEPAK_VECTOR_CODE __attribute__((always_inline))
#define TUNEPAK_VECTOR_ENTRY
#define TUNEPAK_KERNEL_LANES 4
#include <tunepak/loader/track_rows_kernel.h>
#undef TUNEPAK_VECTOR_CODE
#undef TUNEPAK_VECTOR_ENTRY
#undef TUNEPAK_KERNEL_LANES
}  // namespace four_lanes

// On 32-bit x86 the same in SSE2, where the processor has it; and eight
// cells a step, two rows, in AVX2 on x86 processors that have it, the notes
// gathered in one instruction. 64-bit Windows is left out: its compilers do
// not keep 32-byte values on the stack aligned.
#if (defined(__i386__) || (defined(__x86_64__) && !defined(_WIN32))) && (defined(__GNUC__) || defined(__clang__))
#define TUNEPAK_HAS_AVX2 1
#include <immintrin.h>

#if defined(__i386__)
#define TUNEPAK_HAS_SSE2 1
// 32-bit Windows gives a thread's stack only 4-byte alignment: the entries
// align it themselves.
#define TUNEPAK_ALIGNED_ENTRY force_align_arg_pointer,
#else
#define TUNEPAK_ALIGNED_ENTRY
#endif

#if defined(TUNEPAK_HAS_SSE2)
namespace sse2 {
#define TUNEPAK_VECTOR_CODE __attribute__((target("sse2"), always_inline))
#define TUNEPAK_VECTOR_ENTRY __attribute__((TUNEPAK_ALIGNED_ENTRY target("sse2")))
#define TUNEPAK_KERNEL_LANES 4
#include <tunepak/loader/track_rows_kernel.h>
#undef TUNEPAK_VECTOR_CODE
#undef TUNEPAK_VECTOR_ENTRY
#undef TUNEPAK_KERNEL_LANES
}  // namespace sse2
#endif

namespace avx2 {
#define TUNEPAK_VECTOR_CODE __attribute__((target("avx2"), always_inline))
#define TUNEPAK_VECTOR_ENTRY __attribute__((TUNEPAK_ALIGNED_ENTRY target("avx2")))
#define TUNEPAK_KERNEL_LANES 8
#define TUNEPAK_KERNEL_GATHERS 1
#include <tunepak/loader/track_rows_kernel.h>
#undef TUNEPAK_VECTOR_CODE
#undef TUNEPAK_VECTOR_ENTRY
#undef TUNEPAK_KERNEL_LANES
#undef TUNEPAK_KERNEL_GATHERS
}  // namespace avx2

#undef TUNEPAK_ALIGNED_ENTRY
#endif

using ReadChannelRows = void (*)(const std::uint8_t* cells, std::size_t rowStride, ChannelRows& rows);

// The kernel of `path`, or null where the target does not have it or the
// processor does not run it.
ReadChannelRows kernelOf(TrackEncoderPath path) {
  switch (path) {
    case TrackEncoderPath::FourLanes: return four_lanes::readChannelRows;
#if defined(TUNEPAK_HAS_SSE2)
    case TrackEncoderPath::Sse2: return processorRunsSse2() ? sse2::readChannelRows : nullptr;
#endif
#if defined(TUNEPAK_HAS_AVX2)
    case TrackEncoderPath::Avx2: return processorRunsAvx2() ? avx2::readChannelRows : nullptr;
#endif
    default: return nullptr;
  }
}

TrackEncoderPath bestPath() {
  for (TrackEncoderPath path : {TrackEncoderPath::Avx2, TrackEncoderPath::Sse2}) {
    if (kernelOf(path) != nullptr) return path;
  }
  return TrackEncoderPath::FourLanes;
}

TrackEncoderPath pathInUse = bestPath();

ChannelRows rows;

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
  // Writes the record of row `row`, which stands for `count` rows; false
  // when the buffer had to grow and could not.
  const auto write = [&](unsigned row, unsigned count) {
    const std::uint64_t record = rows.recordLessOne[row][lane] + (std::uint64_t{count} << RepeatShift);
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
  unsigned row = 0;  // starts always holds row 0
  for (starts &= starts - 1; starts != 0; starts &= starts - 1) {
    const auto next = static_cast<unsigned>(std::countr_zero(starts));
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
// `cells`, rows `rowStride` bytes apart, into tracks[0..count-1]. Other
// than four channels of a four-channel pattern are read through a copy of
// their cells with empty cells beside them, since a kernel's step may read
// two rows at once.
bool encodeChannels(const std::uint8_t* cells, std::size_t rowStride, int count, TrackBlock* tracks) {
  constexpr std::size_t RowBytes = 16;
  if (count < 4 || rowStride != RowBytes) {
    static std::uint8_t group[TrackRows][RowBytes];
    std::memset(group, 0, sizeof group);
    for (int r = 0; r < TrackRows; ++r) std::memcpy(group[r], cells + r * rowStride, 4 * std::size_t(count));
    cells = group[0];
    rowStride = RowBytes;
  }
  kernelOf(pathInUse)(cells, rowStride, rows);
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

TrackEncoderPath trackEncoderPath() { return pathInUse; }

bool useTrackEncoderPath(TrackEncoderPath path) {
  if (kernelOf(path) == nullptr) return false;
  pathInUse = path;
  return true;
}

const char* trackEncoderPathName(TrackEncoderPath path) {
  switch (path) {
    case TrackEncoderPath::Sse2: return "SSE2";
    case TrackEncoderPath::Avx2: return "AVX2";
    case TrackEncoderPath::FourLanes: break;
  }
  return "four lanes";
}

bool encodePattern(const std::uint8_t* pattern, TrackBlock* tracks) {
  const int channels = workingRecord().channelCount;
  const std::size_t rowStride = std::size_t(channels) * 4;
  for (int k = 0; k < channels; k += 4) {
    if (!encodeChannels(pattern + 4 * k, rowStride, std::min(channels - k, 4), tracks + k)) return false;
  }
  return true;
}

}  // namespace tunepak
