// The mixer's vector kernels: the sums of addChannel, addBothChannels and
// convertBlock (mixer.h) computed a group of frames at a time. The kernel is
// written once (mix_kernel.h) and compiled for each instruction set by a file
// that gives it a few wrappers: mix_avx2.cpp (x86, 32 and 64 bits),
// mix_sse2.cpp (x86) and mix_simd128.cpp (WebAssembly built with SIMD128).
// Used by the mixer only, never installed.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tunepak/sound/mixer.h>

namespace tunepak::vector_mix {

struct Kernels {
  // Adds gain x sample, wrapping, into sums[0] .. sums[frames' - 1] for the
  // first frames' frames, a whole number of groups; returns frames'. The
  // sample of frame j is the signed byte at index (position + j x step) >> 14;
  // at most 15 bytes past the last one read are read too. Returns 0 for a
  // step too large for the kernel's groups: the caller mixes those frames.
  std::size_t (*addOneChannel)(std::int32_t* sums, const std::uint8_t* sample, std::uint32_t position,
                               std::uint32_t step, std::uint32_t gain, std::size_t frames);
  // addOneChannel into two channels' sums at once, each sample read once.
  std::size_t (*addTwoChannels)(std::int32_t* left, std::int32_t* right, const std::uint8_t* sample,
                                std::uint32_t position, std::uint32_t step, std::uint32_t leftGain,
                                std::uint32_t rightGain, std::size_t frames);
  // convertBlock.
  void (*convert)(const MixBuffer& buffer, std::uint8_t* destination);
};

// Each instruction set's kernels, or nullptr where the target does not have
// them or the processor does not run them.
const Kernels* avx2Kernels();
const Kernels* sse2Kernels();
const Kernels* simd128Kernels();

}  // namespace tunepak::vector_mix
