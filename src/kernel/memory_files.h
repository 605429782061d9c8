// Files held in memory: a reserved name space that a host registers a
// buffer under, so that the module, which knows files only by name, can
// read bytes a host already holds and write bytes the host takes back. The
// services open, read, write, seek and close them as they do real files,
// with the same accounting and fault plan; only the final transfer differs.
#pragma once

#include <cstdint>
#include <string>

namespace velm::kernel {

// Whether a name is in the memory files' name space.
bool isMemoryName(const std::string& name);
// Handles of memory files start far above any descriptor the system hands
// out, so the two never collide.
bool isMemoryHandle(int32_t handle);

// A handle for a registered memory file, or -1 (unknown name, or a
// read-only file opened for writing). Create empties a writable file.
int32_t memoryOpen(const std::string& name, int32_t flags);
int32_t memoryClose(int32_t handle);
// As the system's read and write: bytes moved, 0 at the end, -1 on error.
int32_t memoryRead(int32_t handle, void* buffer, uint32_t count);
int32_t memoryWrite(int32_t handle, const void* buffer, uint32_t count);
// The new position, or -1.
int64_t memorySeek(int32_t handle, int64_t offset, int32_t origin);

}  // namespace velm::kernel
