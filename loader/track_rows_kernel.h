// The track encoder's vector kernel: the records of every row of four
// adjacent channels, computed Lanes cells at a time, written once for every
// instruction set. Not a header of its own: track_encoder.cpp includes it
// inside one namespace per instruction set, after defining
//
//   TUNEPAK_VECTOR_CODE    attributes of every function inside the kernel:
//                          the instruction set, always inlined
//   TUNEPAK_VECTOR_ENTRY   attributes of its entry, readChannelRows
//   TUNEPAK_KERNEL_LANES   4: a step is one row of the four channels; or 8,
//                          where the instruction set has 32-byte vectors: a
//                          step is two rows
//   TUNEPAK_KERNEL_GATHERS defined where the notes of a step are gathered by
//                          AVX2's 32-bit gather; else each is read by itself
//
// and, outside, ChannelRows, NotePairOfPeriod and the command constants.

constexpr std::size_t Lanes = TUNEPAK_KERNEL_LANES;
using Words = std::uint32_t __attribute__((vector_size(4 * Lanes)));

constexpr std::size_t RowsPerStep = Lanes / 4;
static_assert(RowsPerStep == 1 || RowsPerStep == 2);

#if defined(TUNEPAK_KERNEL_GATHERS)
// Four bytes at each period's entry, of which the low two are its own (the
// table has one entry more, so that the last period's four bytes lie in it).
TUNEPAK_VECTOR_CODE inline Words notePairsOf(Words periods) {
  const __m256i pairs = _mm256_i32gather_epi32(reinterpret_cast<const int*>(NotePairOfPeriod.data()),
                                               reinterpret_cast<__m256i>(periods), 2);
  return reinterpret_cast<Words>(pairs) & 0xFFFF;
}
#else
template <std::size_t... J>
TUNEPAK_VECTOR_CODE inline Words notePairsOf(Words periods, std::index_sequence<J...>) {
  return Words{NotePairOfPeriod[periods[J]]...};
}

TUNEPAK_VECTOR_CODE inline Words notePairsOf(Words periods) {
  return notePairsOf(periods, std::make_index_sequence<Lanes>{});
}
#endif

TUNEPAK_VECTOR_CODE inline Words wordsOf(std::uint32_t value) {
  Words words{};
  for (std::size_t j = 0; j < Lanes; ++j) words[j] = value;
  return words;
}

// The lanes of `first` and then `second`, taken as one row of 2 x Lanes
// words, that `Index(j)` names for each lane j.
template <class Index, std::size_t... J>
TUNEPAK_VECTOR_CODE inline Words pickLanes(Words first, Words second, std::index_sequence<J...>) {
#if defined(__clang__)
  return __builtin_shufflevector(first, second, Index::of(J)...);
#else
  return __builtin_shuffle(first, second, Words{Index::of(J)...});
#endif
}

template <class Index>
TUNEPAK_VECTOR_CODE inline Words pickLanes(Words first, Words second) {
  return pickLanes<Index>(first, second, std::make_index_sequence<Lanes>{});
}

// Each lane's cell of the row before: the lanes Lanes - 4 on of `before`,
// then those of `now` up to its last four.
struct RowBefore {
  static constexpr unsigned of(std::size_t j) { return static_cast<unsigned>(j + Lanes - 4); }
};

// Lanes 0 .. Lanes/2 - 1 (`Upper` false) or the others of the records' low
// and high words side by side: each pair of lanes one record as a 64-bit
// value.
template <bool Upper>
struct RecordWords {
  static constexpr bool HighFirst = std::endian::native == std::endian::big;
  static constexpr unsigned of(std::size_t j) {
    return static_cast<unsigned>((j % 2 != 0) != HighFirst ? Lanes : 0) + static_cast<unsigned>(j / 2) +
           (Upper ? static_cast<unsigned>(Lanes / 2) : 0);
  }
};
using Records = std::uint64_t __attribute__((vector_size(sizeof(Words))));

// The mask of a comparison: all ones in the lanes where it holds, else 0.
template <class Comparison>
TUNEPAK_VECTOR_CODE inline Words maskOf(Comparison comparison) {
  return reinterpret_cast<Words>(comparison);
}

// The bits of `value` at every second bit of the result, from bit 0.
constexpr std::uint64_t spreadToEvenBits(std::uint32_t value) {
  std::uint64_t bits = value;
  bits = (bits | bits << 16) & 0x0000FFFF0000FFFFull;
  bits = (bits | bits << 8) & 0x00FF00FF00FF00FFull;
  bits = (bits | bits << 4) & 0x0F0F0F0F0F0F0F0Full;
  bits = (bits | bits << 2) & 0x3333333333333333ull;
  return (bits | bits << 1) & 0x5555555555555555ull;
}

// Fills `rows` from the 64 rows of four cells that start at `cells`, rows
// `rowStride` bytes apart (16 where a step takes two rows). Which pairs a
// cell has depends on the data alone, so the records are built without
// branches: each pair (command in its low byte, argument in the next; 0 when
// absent) placed after the pairs present before it. Row 0 is compared with
// a record that no row has (all bytes 0xFF: no header is), so that it always
// begins a record.
TUNEPAK_VECTOR_ENTRY void readChannelRows(const std::uint8_t* cells, std::size_t rowStride, ChannelRows& rows) {
  Words lastLow = wordsOf(~0u), lastHigh = wordsOf(~0u);
  Words sum = wordsOf(0);
  // Bit 31 of a lane shifted in at each step: 32 steps to a word.
  constexpr std::size_t SameWords = TrackRows / RowsPerStep / 32;
  Words same[SameWords] = {};
  std::uint8_t* records = reinterpret_cast<std::uint8_t*>(rows.recordLessOne);
  for (Words& sameWord : same) {
  for (std::size_t step = 0; step < 32; ++step, cells += RowsPerStep * rowStride) {
    Words cell;
    __builtin_memcpy(&cell, cells, sizeof cell);
    if constexpr (std::endian::native == std::endian::big) {
      cell = (cell >> 24) | (cell >> 8 & 0xFF00) | (cell << 8 & 0xFF0000) | cell << 24;
    }
    // Byte 0 of a cell in bits 0-7 of its lane, byte 3 in bits 24-31.
    const Words sample = (cell & 0x10) | (cell >> 20 & 0x0F);
    const Words period = (cell & 0x0F) << 8 | (cell >> 8 & 0xFF);
    const Words effect = cell >> 16 & 0xFF0F;  // effect number, parameter
    const Words note = notePairsOf(period);
    const Words noInstrument = maskOf(sample == 0);
    const Words noNote = maskOf(note == 0);
    const Words noEffect = maskOf(effect == 0);
    // (sample - 1) << 8 | CommandInstrument, with the sample 1..31.
    const Words instrument = ((sample << 8) + (CommandInstrument - 0x100)) & ~noInstrument;
    const Words effectPair = (effect + CommandEffect) & ~noEffect;
    const Words first = instrument | (note & noInstrument) | (effectPair & noInstrument & noNote);
    const Words second = (note & ~noInstrument) | (effectPair & (noInstrument ^ noNote));
    const Words third = effectPair & ~(noInstrument | noNote);
    // Each absent pair is -1 in its mask and takes two bytes off 7.
    const Words length = wordsOf(7) + 2 * (noInstrument + noNote + noEffect);
    // The record's first eight bytes, as a 64-bit little-endian value.
    const Words low = length | first << 8 | second << 24;
    const Words high = second >> 8 | third << 8;

    const Words equal = maskOf(low == pickLanes<RowBefore>(lastLow, low)) &
                        maskOf(high == pickLanes<RowBefore>(lastHigh, high));
    sameWord = sameWord >> 1 | (equal & 0x80000000u);
    sum += length;
    // Less one repeat, the borrow carried into the high word.
    const Records lower = reinterpret_cast<Records>(pickLanes<RecordWords<false>>(low, high)) - 32;
    const Records upper = reinterpret_cast<Records>(pickLanes<RecordWords<true>>(low, high)) - 32;
    __builtin_memcpy(records, &lower, sizeof lower);
    __builtin_memcpy(records + sizeof lower, &upper, sizeof upper);
    records += sizeof lower + sizeof upper;
    lastLow = low;
    lastHigh = high;
  }
  }
  for (std::size_t k = 0; k < 4; ++k) {
    if constexpr (RowsPerStep == 1) {
      rows.sameAsBefore[k] = same[0][k] | std::uint64_t{same[1][k]} << 32;
      rows.lengthSum[k] = sum[k];
    } else {
      rows.sameAsBefore[k] = spreadToEvenBits(same[0][k]) | spreadToEvenBits(same[0][k + 4]) << 1;
      rows.lengthSum[k] = sum[k] + sum[k + 4];
    }
  }
}
