/* The kernel's memory files: a name space of its own, under which a host
 * registers bytes, so that a module that only knows file names can read
 * from and write to memory. Production interface of the stand-in kernel
 * (the host library's in-memory reads and writes stand on it), apart from
 * the test and diagnostics controls of the test kernel, which is not installed. Opens,
 * reads, writes, seeks and closes of them are counted, traced and faulted
 * like those of real files. Every function is safe to call from several
 * threads. Usable from C. */
#ifndef VELM_MEMORY_FILES_H
#define VELM_MEMORY_FILES_H

#include "velm/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VELM_MEMORY_FILE_PREFIX "//velm-memory/"
#define VELM_MEMORY_NAME_SIZE 40
/* Registers a memory file and writes its name (UTF-8, null-terminated) to
 * name. With data, a read-only file over the caller's size bytes, which must
 * stay valid and unchanged until the file is removed; with data null (and
 * size 0), an empty file that opens for writing. 1, or -1. */
VELM_KERNEL_API int32_t velmKernelAddMemoryFile(const void* data, uint64_t size, char name[VELM_MEMORY_NAME_SIZE]);
/* Called on a reading thread each time a read of a streaming memory file
 * starts to wait for bytes that have not come yet. */
typedef void (*VelmKernelWaiting)(void* user);
/* Registers a streaming memory file, empty, and writes its name to name: a
 * file whose bytes the host appends while it is read
 * (velmKernelAppendMemoryFile) until it says that no more will come
 * (velmKernelEndMemoryFile). A read that has caught up with the bytes
 * appended, or a seek from the end, waits for more or for the end, after
 * calling waiting(user) if waiting is not null; after the end, reads end
 * where the bytes do. Read-only to the module. 1, or -1. */
VELM_KERNEL_API int32_t velmKernelAddStreamingMemoryFile(VelmKernelWaiting waiting, void* user,
                                                         char name[VELM_MEMORY_NAME_SIZE]);
/* Adds size bytes to the end of a streaming memory file that has not ended.
 * 1, or -1. */
VELM_KERNEL_API int32_t velmKernelAppendMemoryFile(const char* name, const void* data, uint64_t size);
/* No more bytes will come: waiting reads go on to the end. Once it has
 * returned, the file's waiting callback is not running and is not called
 * again. 1, or -1. */
VELM_KERNEL_API int32_t velmKernelEndMemoryFile(const char* name);
/* The file's bytes as they are now, valid until the next write to it or its
 * removal. 1, or -1 for an unknown name. */
VELM_KERNEL_API int32_t velmKernelMemoryFileContents(const char* name, const uint8_t** data, uint64_t* size);
/* Forgets the file: its name opens nothing more. A streaming file ends
 * first (as velmKernelEndMemoryFile), so that a read waiting on it goes on
 * to the end of the bytes it has. Handles still open on a file that holds
 * its own bytes (written or streamed) keep them until they are closed; a
 * read-only file over the caller's bytes that is still open is not removed
 * (-1), since the caller may free them next. -1 for an unknown name. */
VELM_KERNEL_API int32_t velmKernelRemoveMemoryFile(const char* name);
/* Memory files registered and not yet removed. */
VELM_KERNEL_API int64_t velmKernelMemoryFiles(void);

#ifdef __cplusplus
}
#endif

#endif
