// The row loops are built twice on x86-64: for any processor, and for one
// with AVX2, BMI1/2, LZCNT and the rest of that generation. The newer
// instructions shorten the coder's chain of dependent steps (a one-cycle
// leading-zero count where the baseline has a slow bit scan, shifts by any
// register, three-operand vector forms); the integer computation is the same,
// so the bits are too. Each codec state asks the processor which build to
// run: the module keeps nothing between calls, not even that.
#pragma once

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#define VELM_WIDE_ROW_LOOPS 1
// A list of features, not an architecture: a different architecture would
// keep the compiler from inlining the coder's helpers into the loops.
#define VELM_WIDE_TARGET \
    __attribute__((target("sse3,ssse3,sse4.1,sse4.2,popcnt,avx,avx2,bmi,bmi2,lzcnt,fma,f16c,movbe")))
#else
#define VELM_WIDE_ROW_LOOPS 0
#endif

namespace velm::codec {

// 1 when this processor and its system run the wide build, else 0.
inline int32_t probeWideInstructions() {
#if VELM_WIDE_ROW_LOOPS
    constexpr unsigned SSE3 = 1u << 0, SSSE3 = 1u << 9, FMA = 1u << 12, SSE4_1 = 1u << 19, SSE4_2 = 1u << 20,
                       MOVBE = 1u << 22, POPCNT = 1u << 23, OSXSAVE = 1u << 27, AVX = 1u << 28, F16C = 1u << 29;
    constexpr unsigned BMI1 = 1u << 3, AVX2 = 1u << 5, BMI2 = 1u << 8;  // leaf 7, EBX
    constexpr unsigned LZCNT = 1u << 5;                                  // leaf 0x80000001, ECX
    unsigned a, b, c, d;
    // Every x86-64 processor has leaf 0x80000001 (it reports long mode).
    if (__get_cpuid_max(0, nullptr) < 7) return 0;
    __cpuid(1, a, b, c, d);
    const unsigned leaf1 = SSE3 | SSSE3 | FMA | SSE4_1 | SSE4_2 | MOVBE | POPCNT | OSXSAVE | AVX | F16C;
    if ((c & leaf1) != leaf1) return 0;
    // The system must save the vector registers' upper halves.
    unsigned xcr0, xcr0High;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    if ((xcr0 & 6) != 6) return 0;
    __cpuid_count(7, 0, a, b, c, d);
    if ((b & (BMI1 | AVX2 | BMI2)) != (BMI1 | AVX2 | BMI2)) return 0;
    __cpuid(0x80000001, a, b, c, d);
    return (c & LZCNT) != 0 ? 1 : 0;
#else
    return 0;
#endif
}

}  // namespace velm::codec
