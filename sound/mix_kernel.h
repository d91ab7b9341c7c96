// The mixer's vector kernel, written once for every instruction set. Not a
// header of its own: each of mix_avx2.cpp, mix_sse2.cpp and mix_simd128.cpp
// includes it inside its namespace, after the wrappers it needs:
//
//   TUNEPAK_VECTOR_CODE      attributes of every function inside the kernel:
//                            the instruction set, always inlined
//   TUNEPAK_VECTOR_ENTRY     attributes of its three entries
//   Lanes, Words, SignedWords   a vector of Lanes 32-bit words (unsigned,
//                            signed); sums and products are kept unsigned,
//                            where they wrap, with the plain loops' bits
//   GroupFrames, Products    frames summed per step of the loop; their
//                            products with a gain, Lanes frames to a part
//   storeLowHalves(out, a, b)  stores the low 16 bits of every lane of a,
//                            then of b, in order
//   pickBytes(window, control)  the byte of the 16 at `window` that each
//                            lane's top byte of `control` names (0..15),
//                            sign-extended; the other bytes of `control`
//                            play no part
//
// or, instead of pickBytes, with TUNEPAK_KERNEL_OWN_SAMPLES defined, its own
// Samples, Gain, gainOf(gain), times(samples, gain), MaxGroupStep and
// samplesOfGroup(sample, position, step, offsets), as below.

// Both channels' output bytes of each frame side by side.
static_assert(BlockFrames % (2 * Lanes) == 0 && GroupFrames % Lanes == 0);

TUNEPAK_VECTOR_CODE inline Words loadWords(const std::int32_t* at) {
  Words words;
  __builtin_memcpy(&words, at, sizeof words);
  return words;
}

TUNEPAK_VECTOR_CODE inline void storeWords(std::int32_t* at, Words words) { __builtin_memcpy(at, &words, sizeof words); }

TUNEPAK_VECTOR_CODE inline Words laneNumbers() {
  Words numbers{};
  for (std::size_t j = 0; j < Lanes; ++j) numbers[j] = static_cast<std::uint32_t>(j);
  return numbers;
}

#if !defined(TUNEPAK_KERNEL_OWN_SAMPLES)

// A group's samples lie within the 16 bytes from its first frame's sample
// while the last frame's position, the first's fraction (up to 16383) plus
// (GroupFrames - 1) steps, stays below 16 samples.
constexpr std::uint32_t MaxGroupStep = (15u << PositionFractionBits) / (GroupFrames - 1);

// The samples of the frames at position + offsets (offsets[j] = j x step),
// picked from the 16 bytes at the first one's by their distance from it: the
// whole part of fraction + offset, 0..15, shifted into each lane's top byte.
TUNEPAK_VECTOR_CODE inline Words samplesOfGroup(const std::uint8_t* sample, std::uint32_t position,
                                                std::uint32_t /*step*/, Words offsets) {
  const std::uint32_t fraction = position & (PositionOne - 1);
  const Words control = (offsets + fraction) << (24 - PositionFractionBits);
  return pickBytes(sample + (position >> PositionFractionBits), control);
}

// Samples and gains are words, and a group's products the lanes' own.
using Samples = Words;
using Gain = Words;
TUNEPAK_VECTOR_CODE inline Gain gainOf(std::uint32_t gain) { return Words{} + gain; }
TUNEPAK_VECTOR_CODE inline Products times(Samples samples, const Gain& gain) { return {{samples * gain}}; }

#endif

// gains[c] x sample into sums[c] for each channel c, a group of frames at a
// time.
template <std::size_t Channels>
TUNEPAK_VECTOR_CODE inline std::size_t addInGroups(std::int32_t* const (&sums)[Channels],
                                                   const std::uint32_t (&gains)[Channels],
                                                   const std::uint8_t* sample, std::uint32_t position,
                                                   std::uint32_t step, std::size_t frames) {
  if (step > MaxGroupStep) return 0;
  const Words offsets = laneNumbers() * step;
  Gain gain[Channels];
  for (std::size_t c = 0; c < Channels; ++c) gain[c] = gainOf(gains[c]);
  const std::uint32_t advance = static_cast<std::uint32_t>(GroupFrames) * step;
  std::size_t j = 0;
  for (; j + GroupFrames <= frames; j += GroupFrames, position += advance) {
    const Samples values = samplesOfGroup(sample, position, step, offsets);
    // Unrolled: each channel's gain and sums stay in registers.
#pragma GCC unroll 2
    for (std::size_t c = 0; c < Channels; ++c) {
      const Products products = times(values, gain[c]);
#pragma GCC unroll 2
      for (std::size_t k = 0; k < GroupFrames / Lanes; ++k) {
        std::int32_t* at = sums[c] + j + k * Lanes;
        storeWords(at, loadWords(at) + products.part[k]);
      }
    }
  }
  return j;
}

// Each sum's output byte, ((a >> 23) + 128) mod 256, the left one in bits
// 0-7 and the right one in bits 8-15: adding 128 flips the top bit of a byte.
TUNEPAK_VECTOR_CODE inline Words outputPairs(const std::int32_t* left, const std::int32_t* right) {
  const auto l = reinterpret_cast<SignedWords>(loadWords(left));
  const auto r = reinterpret_cast<SignedWords>(loadWords(right));
  const auto bytes = ((l >> OutputShift) & 0xFF) | ((r >> (OutputShift - 8)) & 0xFF00);
  return reinterpret_cast<Words>(bytes) ^ 0x8080u;
}

TUNEPAK_VECTOR_ENTRY std::size_t addOneChannel(std::int32_t* sums, const std::uint8_t* sample, std::uint32_t position,
                                               std::uint32_t step, std::uint32_t gain, std::size_t frames) {
  std::int32_t* const channels[] = {sums};
  const std::uint32_t gains[] = {gain};
  return addInGroups(channels, gains, sample, position, step, frames);
}

TUNEPAK_VECTOR_ENTRY std::size_t addTwoChannels(std::int32_t* left, std::int32_t* right, const std::uint8_t* sample,
                                                std::uint32_t position, std::uint32_t step, std::uint32_t leftGain,
                                                std::uint32_t rightGain, std::size_t frames) {
  std::int32_t* const channels[] = {left, right};
  const std::uint32_t gains[] = {leftGain, rightGain};
  return addInGroups(channels, gains, sample, position, step, frames);
}

TUNEPAK_VECTOR_ENTRY void convert(const MixBuffer& buffer, std::uint8_t* destination) {
  for (std::size_t j = 0; j < BlockFrames; j += 2 * Lanes) {
    storeLowHalves(destination + 2 * j, outputPairs(buffer[0].data() + j, buffer[1].data() + j),
                   outputPairs(buffer[0].data() + j + Lanes, buffer[1].data() + j + Lanes));
  }
}

constexpr Kernels kernels{&addOneChannel, &addTwoChannels, &convert};
