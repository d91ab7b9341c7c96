// What the processor runs, for the parts that choose a vector path once at
// start (the mixer, the track encoder).
#pragma once

namespace tunepak {

// Whether the processor runs SSE2 / AVX2 and the system keeps their
// registers; false on processors other than x86. Taken from what the C
// library found out at the process's start where it tells: asking the
// processor again (cpuid) costs a fresh process tens of microseconds on a
// virtual machine, and the compiler's own probe runs at the start of every
// program it is linked into, whether asked or not.
bool processorRunsSse2();
bool processorRunsAvx2();

}  // namespace tunepak
