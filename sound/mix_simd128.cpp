// The mixer's kernel for WebAssembly's SIMD128 (mix_kernel.h), in a build
// with -msimd128: four frames a step, their samples picked from 16 bytes by
// a byte shuffle (swizzle).
#include <tunepak/sound/mix_vector.h>

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace tunepak::vector_mix {

#if defined(__wasm_simd128__)

namespace simd128 {
namespace {

#define TUNEPAK_VECTOR_CODE __attribute__((always_inline))
#define TUNEPAK_VECTOR_ENTRY

constexpr std::size_t Lanes = 4;
constexpr std::size_t GroupFrames = Lanes;
using Words = std::uint32_t __attribute__((vector_size(16)));
using SignedWords = std::int32_t __attribute__((vector_size(16)));
struct Products {
  Words part[1];
};

TUNEPAK_VECTOR_CODE inline Words pickBytes(const std::uint8_t* window, Words control) {
  const v128_t bytes = wasm_v128_load(window);
  return reinterpret_cast<Words>(wasm_i32x4_shr(wasm_i8x16_swizzle(bytes, reinterpret_cast<v128_t>(control)), 24));
}

TUNEPAK_VECTOR_CODE inline void storeLowHalves(std::uint8_t* destination, Words first, Words second) {
  wasm_v128_store(destination, wasm_u16x8_narrow_i32x4(reinterpret_cast<v128_t>(first), reinterpret_cast<v128_t>(second)));
}

#include <tunepak/sound/mix_kernel.h>

#undef TUNEPAK_VECTOR_CODE
#undef TUNEPAK_VECTOR_ENTRY

}  // namespace
}  // namespace simd128

const Kernels* simd128Kernels() { return &simd128::kernels; }

#else

const Kernels* simd128Kernels() { return nullptr; }

#endif

}  // namespace tunepak::vector_mix
