/* Basic types shared by the module, the kernel and hosts. Usable from C. */
#ifndef VELM_PLATFORM_H
#define VELM_PLATFORM_H

#include <stdint.h>

#ifdef __cplusplus
typedef char16_t VelmChar16; /* one UTF-16 code unit */
#else
#include <uchar.h>
typedef char16_t VelmChar16;
#endif

/* A host word: 32 bits on the module's 32-bit platform, where hosts keep
 * pointers in these fields; pointer-sized elsewhere so a 64-bit host can do
 * the same. */
typedef uintptr_t VelmWord;

#if defined(_WIN32)
#define VELM_DLL_EXPORT __declspec(dllexport)
#define VELM_DLL_IMPORT __declspec(dllimport)
#else
#define VELM_DLL_EXPORT __attribute__((visibility("default")))
#define VELM_DLL_IMPORT
#endif

#endif
