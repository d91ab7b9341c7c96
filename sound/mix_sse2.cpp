// The mixer's kernel for SSE2 (mix_kernel.h), on x86 (on 32-bit x86 where
// the processor has it): eight frames a step, for any step.
#include <tunepak/base/processor.h>
#include <tunepak/sound/mix_vector.h>

#if (defined(__i386__) || defined(__x86_64__)) && (defined(__GNUC__) || defined(__clang__))
#define TUNEPAK_HAS_SSE2 1
#include <emmintrin.h>
#endif

namespace tunepak::vector_mix {

#if defined(TUNEPAK_HAS_SSE2)

namespace sse2 {
namespace {

#define TUNEPAK_VECTOR_CODE __attribute__((target("sse2"), always_inline))
#if defined(__i386__)
// 32-bit Windows gives a thread's stack only 4-byte alignment (a timer
// callback's among others): the entries align it themselves.
#define TUNEPAK_VECTOR_ENTRY __attribute__((target("sse2"), force_align_arg_pointer))
#else
#define TUNEPAK_VECTOR_ENTRY __attribute__((target("sse2")))
#endif

constexpr std::size_t Lanes = 4;
constexpr std::size_t GroupFrames = 8;
using Words = std::uint32_t __attribute__((vector_size(16)));
using SignedWords = std::int32_t __attribute__((vector_size(16)));
struct Products {
  Words part[2];
};

// SSE2 has neither a byte shuffle nor a 32-bit multiply: the eight samples of
// a group are read one by one into 16-bit lanes, and multiplied by the 32-bit
// gain in 16-bit halves. With the gain g = high x 65536 + low, the product's
// low half is that of sample x low; its high half the high half of
// sample x low taken as signed (which is sample too small when low has its
// top bit set), plus that of sample x high: so `high` carries that bit.
#define TUNEPAK_KERNEL_OWN_SAMPLES 1
using Samples = __m128i;
struct Gain {
  __m128i low;   // the gain's bits 0-15 in every lane
  __m128i high;  // its bits 16-31 plus its bit 15
};

TUNEPAK_VECTOR_CODE inline Gain gainOf(std::uint32_t gain) {
  return {_mm_set1_epi16(static_cast<short>(gain & 0xFFFF)),
          _mm_set1_epi16(static_cast<short>(((gain >> 16) + ((gain >> 15) & 1)) & 0xFFFF))};
}

TUNEPAK_VECTOR_CODE inline Products times(Samples samples, const Gain& gain) {
  const __m128i low = _mm_mullo_epi16(samples, gain.low);
  const __m128i high = _mm_add_epi16(_mm_mulhi_epi16(samples, gain.low), _mm_mullo_epi16(samples, gain.high));
  return {{reinterpret_cast<Words>(_mm_unpacklo_epi16(low, high)), reinterpret_cast<Words>(_mm_unpackhi_epi16(low, high))}};
}

// Each frame's sample is read by itself, whatever the step.
constexpr std::uint32_t MaxGroupStep = 0xFFFFFFFF;

TUNEPAK_VECTOR_CODE inline Samples samplesOfGroup(const std::uint8_t* sample, std::uint32_t position,
                                                  std::uint32_t step, Words /*offsets*/) {
  auto next = [sample, &position, step] {
    const int value = static_cast<std::int8_t>(sample[position >> PositionFractionBits]);
    position += step;
    return value;
  };
  __m128i values = _mm_cvtsi32_si128(next());
  values = _mm_insert_epi16(values, next(), 1);
  values = _mm_insert_epi16(values, next(), 2);
  values = _mm_insert_epi16(values, next(), 3);
  values = _mm_insert_epi16(values, next(), 4);
  values = _mm_insert_epi16(values, next(), 5);
  values = _mm_insert_epi16(values, next(), 6);
  return _mm_insert_epi16(values, next(), 7);
}

// The signed pack keeps the low halves whole once they are sign-extended.
TUNEPAK_VECTOR_CODE inline void storeLowHalves(std::uint8_t* destination, Words first, Words second) {
  const __m128i a = _mm_srai_epi32(_mm_slli_epi32(reinterpret_cast<__m128i>(first), 16), 16);
  const __m128i b = _mm_srai_epi32(_mm_slli_epi32(reinterpret_cast<__m128i>(second), 16), 16);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), _mm_packs_epi32(a, b));
}

#include <tunepak/sound/mix_kernel.h>

#undef TUNEPAK_KERNEL_OWN_SAMPLES
#undef TUNEPAK_VECTOR_CODE
#undef TUNEPAK_VECTOR_ENTRY

}  // namespace
}  // namespace sse2

const Kernels* sse2Kernels() {
#if defined(__i386__)
  static const bool runs = processorRunsSse2();
#else
  constexpr bool runs = true;  // every 64-bit x86 processor has it
#endif
  return runs ? &sse2::kernels : nullptr;
}

#else

const Kernels* sse2Kernels() { return nullptr; }

#endif

}  // namespace tunepak::vector_mix
