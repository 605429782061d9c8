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
// The features of the wide build, each once: its name for the compiler, and
// where the processor reports it (CPUID leaf, register, bit). A list of
// features, not an architecture: a different architecture would keep the
// compiler from inlining the coder's helpers into the loops.
#define VELM_WIDE_FEATURES(X) \
    X("sse3", 1, c, 0)        \
    X("ssse3", 1, c, 9)       \
    X("fma", 1, c, 12)        \
    X("sse4.1", 1, c, 19)     \
    X("sse4.2", 1, c, 20)     \
    X("movbe", 1, c, 22)      \
    X("popcnt", 1, c, 23)     \
    X("avx", 1, c, 28)        \
    X("f16c", 1, c, 29)       \
    X("bmi", 7, b, 3)         \
    X("avx2", 7, b, 5)        \
    X("bmi2", 7, b, 8)        \
    X("lzcnt", 0x80000001, c, 5)
// The attribute's list, comma before each name; sse2, which every x86-64
// processor has, comes first, as a trailing comma is refused.
#define VELM_WIDE_FEATURE_NAME(name, leaf, reg, bit) "," name
#define VELM_WIDE_TARGET __attribute__((target("sse2" VELM_WIDE_FEATURES(VELM_WIDE_FEATURE_NAME))))
#else
#define VELM_WIDE_ROW_LOOPS 0
#endif

namespace velm::codec {

// 1 when this processor and its system run the wide build, else 0.
inline int32_t probeWideInstructions() {
#if VELM_WIDE_ROW_LOOPS
    struct Leaf {
        unsigned a, b, c, d;
    };
    Leaf leaf1, leaf7, leafExtended;
    // Every x86-64 processor has leaf 0x80000001 (it reports long mode).
    if (__get_cpuid_max(0, nullptr) < 7) return 0;
    __cpuid(1, leaf1.a, leaf1.b, leaf1.c, leaf1.d);
    __cpuid_count(7, 0, leaf7.a, leaf7.b, leaf7.c, leaf7.d);
    __cpuid(0x80000001, leafExtended.a, leafExtended.b, leafExtended.c, leafExtended.d);
#define VELM_WIDE_FEATURE_CHECK(name, leaf, reg, bit)                                              \
    if ((((leaf) == 1 ? leaf1 : (leaf) == 7 ? leaf7 : leafExtended).reg & (1u << (bit))) == 0) \
        return 0;
    VELM_WIDE_FEATURES(VELM_WIDE_FEATURE_CHECK)
#undef VELM_WIDE_FEATURE_CHECK
    // The system must save the vector registers' upper halves: it says it
    // manages them (OSXSAVE), and that it saves SSE and AVX state.
    constexpr unsigned OSXSAVE = 1u << 27;  // leaf 1, ECX
    if ((leaf1.c & OSXSAVE) == 0) return 0;
    unsigned xcr0, xcr0High;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    return (xcr0 & 6) == 6 ? 1 : 0;
#else
    return 0;
#endif
}

}  // namespace velm::codec
