// Invariants of the coder's arithmetic, checked in the sanitizer and fuzz
// builds (which define VELM_CODEC_CHECKS) and compiled out elsewhere, so the
// release build's hot path carries none of them.
#pragma once

#if defined(VELM_CODEC_CHECKS) && VELM_CODEC_CHECKS
#include <cstdio>
#include <cstdlib>
#define VELM_CODEC_ASSERT(cond)                                                                             \
    ((cond) ? (void)0                                                                                       \
            : (std::fprintf(stderr, "%s:%d: codec invariant failed: %s\n", __FILE__, __LINE__, #cond), \
               std::abort()))
#else
#define VELM_CODEC_ASSERT(cond) ((void)0)
#endif
