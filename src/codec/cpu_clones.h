// The coder's row loops compiled twice, for any x86-64 and for one with
// AVX2, BMI2 and LZCNT (x86-64-v3), the better chosen when the module is
// loaded. The newer instructions shorten the coder's chain of dependent
// steps: a one-cycle leading-zero count where the baseline has a slow bit
// scan, shifts by any register, three-operand vector forms. The same integer
// computation either way, so the bits do not change. Only where GCC builds
// for an ELF system with indirect functions; elsewhere one plain build.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__) && defined(__gnu_linux__)
#define VELM_ROW_LOOP_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VELM_ROW_LOOP_CLONES
#endif
