/* Outputs as the stand-in kernel opens and closes them, for a module's save
 * and for a host's own writers alike, and what a host can learn of a
 * module's close without a word from the module (which ignores the result of
 * kernelClose). Production interface of the stand-in kernel, apart from the
 * test and diagnostics controls of the test kernel, which is not installed. Usable from C. */
#ifndef VELM_KERNEL_OUTPUTS_H
#define VELM_KERNEL_OUTPUTS_H

#include "velm/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens NAME (UTF-8) to write, as kernelOpen opens a save's file: a regular
 * file is created or emptied, read-write when readBack is not 0 (a writer
 * that reads its own output back), else write-only; a file that is not
 * regular (a pipe, a terminal, a device, a socket) is opened write-only, as
 * it is, and /dev/fd/N of one is a new descriptor of N itself. A system
 * descriptor (close-on-exec), or -1 with errno set. */
VELM_KERNEL_API int velmKernelOpenOutput(const char* name, int readBack);
/* N when NAME (UTF-8) names this process's descriptor N: /dev/fd/N,
 * /proc/self/fd/N, /proc/PID/fd/N of this process, or a link that leads to
 * one (/dev/stdout, /dev/stdin); else -1. Whether N is open is not asked. */
VELM_KERNEL_API int velmKernelDescriptorNamed(const char* name);
/* Closes a descriptor of velmKernelOpenOutput: 0, or -1 with errno set when
 * the system reports a failure it had deferred (a full disk, a quota, an I/O
 * error on a network file system). Counted as kernelClose's failures are. */
VELM_KERNEL_API int velmKernelCloseOutput(int fd);
/* Closes of files opened to write (through kernelClose or
 * velmKernelCloseOutput) on the calling thread that failed, since the thread
 * started, and the system's cause (an errno value) of the last of them. */
VELM_KERNEL_API int64_t velmKernelThreadFailedCloses(void);
VELM_KERNEL_API int velmKernelThreadCloseCause(void);
/* The system's cause (an errno value) of the calling thread's last open that
 * failed, through kernelOpen or velmKernelOpenOutput; 0 while none has. Kept
 * when the open fails, so that a host learns why a module's open failed
 * without looking at the file again (which may have changed since). A file
 * opened to read that is a folder fails with EISDIR; a memory file that is
 * not there with ENOENT. */
VELM_KERNEL_API int velmKernelThreadOpenCause(void);

#ifdef __cplusplus
}
#endif

#endif
