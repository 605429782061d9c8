/* The imaging kernel's services: the only way the filter module reaches
 * files, memory and a bitmap's palette. Usable from C. */
#ifndef VELM_KERNEL_H
#define VELM_KERNEL_H

#include "velm/platform.h"

#if defined(VELM_BUILDING_KERNEL)
#define VELM_KERNEL_API VELM_DLL_EXPORT
#else
#define VELM_KERNEL_API VELM_DLL_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* kernelOpen flags (the C runtime's values on the module's platform). */
#define KERNEL_OPEN_READ_ONLY  0x0000
#define KERNEL_OPEN_WRITE_ONLY 0x0001
#define KERNEL_OPEN_READ_WRITE 0x0002
#define KERNEL_OPEN_APPEND     0x0008
#define KERNEL_OPEN_CREATE     0x0100 /* create, or empty an existing file */
#define KERNEL_OPEN_TRUNCATE   0x0200
#define KERNEL_OPEN_EXCLUSIVE  0x0400
/* kernelOpen modes: permissions of a newly created file. */
#define KERNEL_MODE_WRITE 0x0080
#define KERNEL_MODE_READ  0x0100
/* kernelSeek origins. */
#define KERNEL_SEEK_SET 0
#define KERNEL_SEEK_CUR 1
#define KERNEL_SEEK_END 2

struct BitmapDesc;

/* count x size bytes, or null. line and sourcePath name the caller. */
VELM_KERNEL_API void* kernelAlloc(uint32_t count, uint32_t size, int32_t line,
                                  const VelmChar16* sourcePath);
VELM_KERNEL_API int32_t kernelFree(void* block, int32_t line, const VelmChar16* sourcePath);
/* A handle, or -1. fileName is null-terminated UTF-16. */
VELM_KERNEL_API int32_t kernelOpen(const VelmChar16* fileName, int32_t flags, int32_t mode);
VELM_KERNEL_API int32_t kernelClose(int32_t file);
/* Bytes read, 0 at end of file, -1 on error. */
VELM_KERNEL_API int32_t kernelRead(int32_t file, void* buffer, uint32_t count);
/* Bytes written, -1 on error. */
VELM_KERNEL_API int32_t kernelWrite(int32_t file, const void* buffer, uint32_t count);
/* New position (low 32 bits), or -1. */
VELM_KERNEL_API int32_t kernelSeek(int32_t file, int32_t offsetLow, int32_t offsetHigh, int32_t origin);
/* Gives the bitmap the two four-byte colour entries. This kernel keeps a
 * bitmap's palette where paletteWord points (8 bytes), when it is not 0. */
VELM_KERNEL_API int32_t kernelSetPalette(struct BitmapDesc* bitmap, const uint8_t* colours,
                                         VelmWord paletteWord);
/* Told an address inside a filter module when the module announces itself. */
VELM_KERNEL_API int32_t kernelModuleHook(const void* address);

/* Reserved names. The module imports the nine services above by these
 * unprefixed names, which its format fixes, and the dynamic linker takes
 * each from the first definition in the program: a program (or a library it
 * loads globally) that defines a function of one of these names would stand
 * in for the kernel's, and change how velm reads and writes files. The host
 * refuses to load the filter module in such a program, with the error "this
 * program defines kernelRead, a name velm's kernel provides". */
#define VELM_KERNEL_RESERVED_NAMES                                                        \
    "kernelAlloc", "kernelFree", "kernelOpen", "kernelClose", "kernelRead", "kernelWrite", \
        "kernelSeek", "kernelSetPalette", "kernelModuleHook"

/* The same services under the kernel's own names, which a host calls (a
 * program's kernelRead cannot reach them) and compares with what the
 * reserved names resolve to: on ELF systems each is the same function as
 * its service, not a copy. */
VELM_KERNEL_API void* velmKernelAlloc(uint32_t count, uint32_t size, int32_t line, const VelmChar16* sourcePath);
VELM_KERNEL_API int32_t velmKernelFree(void* block, int32_t line, const VelmChar16* sourcePath);
VELM_KERNEL_API int32_t velmKernelOpen(const VelmChar16* fileName, int32_t flags, int32_t mode);
VELM_KERNEL_API int32_t velmKernelClose(int32_t file);
VELM_KERNEL_API int32_t velmKernelRead(int32_t file, void* buffer, uint32_t count);
VELM_KERNEL_API int32_t velmKernelWrite(int32_t file, const void* buffer, uint32_t count);
VELM_KERNEL_API int32_t velmKernelSeek(int32_t file, int32_t offsetLow, int32_t offsetHigh, int32_t origin);
VELM_KERNEL_API int32_t velmKernelSetPalette(struct BitmapDesc* bitmap, const uint8_t* colours,
                                             VelmWord paletteWord);
VELM_KERNEL_API int32_t velmKernelModuleHook(const void* address);

#ifdef __cplusplus
}
#endif

#endif
