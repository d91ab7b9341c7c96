// The mixer's kernel for AVX2 (mix_kernel.h), on 32- and 64-bit x86 where
// the processor has it: eight frames a step, their samples picked from 16
// bytes by a byte shuffle.
#include <tunepak/base/processor.h>
#include <tunepak/sound/mix_vector.h>

// 64-bit Windows is left out: its compilers do not keep 32-byte values on
// the stack aligned.
#if (defined(__i386__) || (defined(__x86_64__) && !defined(_WIN32))) && (defined(__GNUC__) || defined(__clang__))
#define TUNEPAK_HAS_AVX2 1
#include <immintrin.h>
#endif

namespace tunepak::vector_mix {

#if defined(TUNEPAK_HAS_AVX2)

namespace avx2 {
namespace {

#define TUNEPAK_VECTOR_CODE __attribute__((target("avx2"), always_inline))
#if defined(__i386__)
// 32-bit Windows gives a thread's stack only 4-byte alignment (a timer
// callback's among others): the entries align it themselves.
#define TUNEPAK_VECTOR_ENTRY __attribute__((target("avx2"), force_align_arg_pointer))
#else
#define TUNEPAK_VECTOR_ENTRY __attribute__((target("avx2")))
#endif

constexpr std::size_t Lanes = 8;
constexpr std::size_t GroupFrames = Lanes;
using Words = std::uint32_t __attribute__((vector_size(32)));
using SignedWords = std::int32_t __attribute__((vector_size(32)));
struct Products {
  Words part[1];
};

// The window in both 128-bit halves, since the shuffle works within each.
TUNEPAK_VECTOR_CODE inline Words pickBytes(const std::uint8_t* window, Words control) {
  const __m256i bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(window)));
  return reinterpret_cast<Words>(_mm256_srai_epi32(_mm256_shuffle_epi8(bytes, reinterpret_cast<__m256i>(control)), 24));
}

TUNEPAK_VECTOR_CODE inline void storeLowHalves(std::uint8_t* destination, Words first, Words second) {
  // The pack works within 128-bit halves: lanes 0-3 of each, then 4-7.
  const __m256i packed = _mm256_packus_epi32(reinterpret_cast<__m256i>(first), reinterpret_cast<__m256i>(second));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination), _mm256_permute4x64_epi64(packed, 0xD8));
}

#include <tunepak/sound/mix_kernel.h>

#undef TUNEPAK_VECTOR_CODE
#undef TUNEPAK_VECTOR_ENTRY

}  // namespace
}  // namespace avx2

const Kernels* avx2Kernels() {
  static const bool runs = processorRunsAvx2();
  return runs ? &avx2::kernels : nullptr;
}

#else

const Kernels* avx2Kernels() { return nullptr; }

#endif

}  // namespace tunepak::vector_mix
