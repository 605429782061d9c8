/* What a host can learn of a module's load without a word from the module:
 * whether its reads came to the end of the data, and how many bytes they
 * took. The stand-in kernel counts, for each thread, the reads that gave
 * nothing (the end of the file, or an error) and the bytes that reads gave;
 * a host takes the counts before and after a call into the module on the
 * same thread. Production interface of the stand-in kernel, apart
 * from the test and diagnostics controls of the test kernel, which is not installed. Usable
 * from C. */
#ifndef VELM_EMPTY_READS_H
#define VELM_EMPTY_READS_H

#include "velm/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads of one byte or more on the calling thread that returned 0 or -1,
 * since the thread started. */
VELM_KERNEL_API int64_t velmKernelThreadEmptyReads(void);

/* Bytes that reads on the calling thread gave, since the thread started. A
 * decoder that reads its stream a byte at a time fetches each byte only
 * when it needs a bit of it, so its bytes tell where its stream ends. */
VELM_KERNEL_API int64_t velmKernelThreadBytesRead(void);

#ifdef __cplusplus
}
#endif

#endif
