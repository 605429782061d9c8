/* Test and diagnostics interface of the stand-in kernel, kept apart from the
 * services a filter module calls: accounting, a fault plan and a trace.
 * Every function is safe to call from several threads. Usable from C. */
#ifndef VELM_KERNEL_CONTROL_H
#define VELM_KERNEL_CONTROL_H

#include "velm/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum VelmKernelService {
    VELM_KERNEL_ALLOC = 1,
    VELM_KERNEL_FREE,
    VELM_KERNEL_OPEN,
    VELM_KERNEL_CLOSE,
    VELM_KERNEL_READ,
    VELM_KERNEL_WRITE,
    VELM_KERNEL_SEEK,
    VELM_KERNEL_SET_PALETTE,
    VELM_KERNEL_MODULE_HOOK
} VelmKernelService;

/* One service call, reported to the trace after it completed. */
typedef struct VelmKernelEvent {
    VelmKernelService service;
    int32_t file;         /* open (result), close, read, write, seek */
    uint32_t count;       /* alloc: element count; read/write: bytes asked */
    uint32_t size;        /* alloc: element size */
    int32_t flags;        /* open: flags; seek: origin */
    int32_t mode;         /* open: mode; seek: offset low word */
    int32_t line;         /* alloc, free */
    int64_t result;       /* the service's result; alloc: 1 or 0 */
    const void* block;    /* alloc (result), free; set palette: bitmap; hook: address */
} VelmKernelEvent;

typedef void (*VelmKernelTrace)(void* user, const VelmKernelEvent* event);

/* Clears the fault plan, the counters and the trace. Live blocks and open
 * handles are not forgotten: they stay counted until freed or closed. */
VELM_KERNEL_API void velmKernelReset(void);
/* Calls trace for every service call from now on; null stops it. The trace
 * runs on the calling thread, outside the kernel's lock. */
VELM_KERNEL_API void velmKernelSetTrace(VelmKernelTrace trace, void* user);

VELM_KERNEL_API int64_t velmKernelLiveBlocks(void);
VELM_KERNEL_API int64_t velmKernelOpenHandles(void);
/* Calls of each service since the last reset. */
VELM_KERNEL_API int64_t velmKernelCalls(VelmKernelService service);
/* Misuse seen since the last reset: an alloc or free without a line and a
 * source path, a free of null or of an unknown block, a close of an unknown
 * handle. */
VELM_KERNEL_API int64_t velmKernelMisuse(void);

/* Fault plan; n counts calls of that service from the last reset, from 1.
 * 0 turns an entry off. */
VELM_KERNEL_API void velmKernelFailAlloc(int64_t n);
/* The nth write returns result: a short count (that many bytes are really
 * written) or -1 (nothing is written). */
VELM_KERNEL_API void velmKernelFaultWrite(int64_t n, int32_t result);
/* The nth read returns result (0 or -1) without reading. */
VELM_KERNEL_API void velmKernelFaultRead(int64_t n, int32_t result);
/* Every read returns at most k bytes; 0 lifts the cap. */
VELM_KERNEL_API void velmKernelCapReads(uint32_t k);
/* The nth close of a file opened to write (a save's kernelClose, a host
 * writer's velmKernelCloseOutput), counted from the last reset, closes the
 * file and then fails with the errno value cause, as a close that reports a
 * write the system had deferred does. */
VELM_KERNEL_API void velmKernelFaultOutputClose(int64_t n, int32_t cause);
/* Result that kernelModuleHook returns (1 by default). */
VELM_KERNEL_API void velmKernelSetHookResult(int32_t result);

/* The last kernelSetPalette call: its bitmap, colours and word. Returns the
 * number of calls since the last reset. */
VELM_KERNEL_API int64_t velmKernelLastPalette(const void** bitmap, uint8_t colours[8], VelmWord* paletteWord);
/* The address the last kernelModuleHook call was given. */
VELM_KERNEL_API const void* velmKernelLastHookAddress(void);

#ifdef __cplusplus
}
#endif

#endif
