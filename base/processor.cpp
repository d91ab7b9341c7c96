/*
 * Picks the source of the answers when compiling: the C library's record if its header exists,
 * else the compiler's probe. With neither macro defined, both functions return false.
 */
#include <tunepak/base/processor.h>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
// A C header: its two functions return _Bool, which clang's C++ lacks.
#if defined(__clang__)
#define _Bool bool
#endif
#include <sys/platform/x86.h>
#if defined(__clang__)
#undef _Bool
#endif
#define TUNEPAK_FEATURES_OF_LIBC 1
#elif defined(__GNUC__) || defined(__clang__)
#define TUNEPAK_FEATURES_OF_COMPILER 1
#endif
#endif

namespace tunepak {

bool processorRunsSse2() {
#if defined(TUNEPAK_FEATURES_OF_LIBC)
  return CPU_FEATURE_ACTIVE(SSE2);
#elif defined(TUNEPAK_FEATURES_OF_COMPILER)
  // Fills the data that __builtin_cpu_supports reads, which a call made before the program's
  // constructors would otherwise find unset.
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2") != 0;
#else
  return false;
#endif
}

bool processorRunsAvx2() {
#if defined(TUNEPAK_FEATURES_OF_LIBC)
  return CPU_FEATURE_ACTIVE(AVX2);
#elif defined(TUNEPAK_FEATURES_OF_COMPILER)
  // Needed here too, since either function may be called first.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

}  // namespace tunepak
