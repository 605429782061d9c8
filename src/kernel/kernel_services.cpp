// The nine kernel services, on the C allocator and the operating system's
// files.
#include "kernel_registry.h"
#include "memory_files.h"
#include "system_outputs.h"
#include "utf16_path.h"
#include "velm/empty_reads.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <string>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace velm::kernel;

namespace {

// Reads that gave nothing, on this thread (velm/empty_reads.h).
thread_local int64_t threadEmptyReads = 0;
thread_local int64_t threadBytesRead = 0;

// A thread's read-ahead for reads of a few bytes of a system file (a
// decoder that reads a byte at a time to find where its stream ends): one
// system read fills it. Bytes read ahead and not taken go back to the
// system's file position whenever the handle is used otherwise (a seek, a
// write, a large read) or another handle is read; a close drops them.
constexpr uint32_t READ_AHEAD_BYTES = 4096, READ_AHEAD_BELOW = 64;
struct ReadAhead {
    int32_t file = -1;
    uint32_t pos = 0, fill = 0;
    uint8_t bytes[READ_AHEAD_BYTES];
};
thread_local ReadAhead readAhead;

int64_t systemSeek(int32_t file, int64_t offset, int whence) {
#if defined(_WIN32)
    return _lseeki64(file, offset, whence);
#else
    return ::lseek(file, static_cast<off_t>(offset), whence);
#endif
}

// `file`'s bytes read ahead given back (or dropped, for a close).
void settleReadAhead(int32_t file, bool giveBack) {
    ReadAhead& ra = readAhead;
    if (ra.file == -1 || ra.file != file) return;
    const uint32_t unread = ra.fill - ra.pos;
    if (giveBack && unread) systemSeek(file, -int64_t(unread), SEEK_CUR);
    ra.file = -1;
    ra.pos = ra.fill = 0;
}

// One system read, as many bytes as it gives (0 at the end, -1 on error).
int32_t systemRead(int32_t file, void* buffer, uint32_t count) {
    for (;;) {
#if defined(_WIN32)
        return _read(file, buffer, count);
#else
        const ssize_t got = ::read(file, buffer, count);
        if (got < 0 && errno == EINTR) continue;
        return static_cast<int32_t>(got);
#endif
    }
}


// A call that fails this test is counted as misuse but is still carried out.
bool tagged(int32_t line, const VelmChar16* path) {
    return line > 0 && path != nullptr && path[0] != 0;
}

#if !defined(_WIN32)
// Maps the kernel's open flags (the C runtime values of the module's
// platform) to this system's; -1 for an access mode that does not exist.
int systemFlags(int32_t flags) {
    int f;
    // The two low bits hold the access mode; the fourth value has no counterpart, and kernelOpen
    // then returns -1 without asking the system.
    switch (flags & 3) {
    case KERNEL_OPEN_READ_ONLY: f = O_RDONLY; break;
    case KERNEL_OPEN_WRITE_ONLY: f = O_WRONLY; break;
    case KERNEL_OPEN_READ_WRITE: f = O_RDWR; break;
    default: return -1;
    }
    if (flags & KERNEL_OPEN_APPEND) f |= O_APPEND;
    // Create makes the file anew: a file written over a longer one must not
    // keep the old tail, and filters write from the start without ever
    // setting the length.
    if ((flags & KERNEL_OPEN_CREATE) && (flags & 3) != KERNEL_OPEN_READ_ONLY) f |= O_CREAT | O_TRUNC;
    else if (flags & KERNEL_OPEN_CREATE) f |= O_CREAT;
    if (flags & KERNEL_OPEN_TRUNCATE) f |= O_TRUNC;
    if (flags & KERNEL_OPEN_EXCLUSIVE) f |= O_EXCL;
    return f | O_CLOEXEC;
}
#endif

}  // namespace

extern "C" {

void* kernelAlloc(uint32_t count, uint32_t size, int32_t line, const VelmChar16* sourcePath) {
    Registry& r = registry();
    void* block = nullptr;
    {
        std::lock_guard<SpinLock> guard(r.lock);
        // Counting and comparing under one lock gives each concurrent call its own number, so a
        // planned fault hits a single allocation.
        int64_t n = countCall(r, VELM_KERNEL_ALLOC);
        if (!tagged(line, sourcePath)) ++r.misuse;
        // The product is taken in 64 bits: 65536 times 65536 gives 4294967296 where 32 bits would
        // wrap to 0 and yield a block far too small. Where size_t is 32 bits wide, the SIZE_MAX
        // test then refuses it.
        uint64_t bytes = static_cast<uint64_t>(count) * size;
        bool fail = (r.plan.failAllocAt != 0 && n == r.plan.failAllocAt) || bytes > SIZE_MAX;
        if (!fail) {
            // A zero-byte request still gets a block of its own, so that it
            // can be told apart from a failure and freed like any other.
            block = takeBlock(r.smallBlocks, static_cast<size_t>(bytes));
            if (block) r.blocks.insert(block);
        }
    }
    if (tracing()) report({VELM_KERNEL_ALLOC, 0, count, size, 0, 0, line, block ? 1 : 0, block});
    return block;
}

// The result is 1 even for a bad pointer; such a call shows only in the misuse count, which rises
// twice if the call is untagged as well.
int32_t kernelFree(void* block, int32_t line, const VelmChar16* sourcePath) {
    Registry& r = registry();
    {
        std::lock_guard<SpinLock> guard(r.lock);
        countCall(r, VELM_KERNEL_FREE);
        if (!tagged(line, sourcePath)) ++r.misuse;
        // A successful erase also forgets the address, so a second free of the same block fails
        // here unless the address has been allocated again in between.
        if (block == nullptr || !r.blocks.erase(block)) {
            ++r.misuse;  // null, double or foreign: never hand it to free()
        } else {
            giveBlock(r.smallBlocks, block);
        }
    }
    if (tracing()) report({VELM_KERNEL_FREE, 0, 0, 0, 0, 0, line, 1, block});
    return 1;
}

int32_t kernelOpen(const VelmChar16* fileName, int32_t flags, int32_t mode) {
    int32_t handle = -1;
    bool output = false;  // a system file opened to write
    auto name = utf16ToUtf8(fileName);
    if (name && isMemoryName(*name)) {
        handle = memoryOpen(*name, flags);
    } else if (name) {
#if defined(_WIN32)
        int f = flags | _O_BINARY | _O_NOINHERIT;
        if ((flags & _O_CREAT) && (flags & 3) != _O_RDONLY) f |= _O_TRUNC;
        int pmode = ((mode & KERNEL_MODE_WRITE) ? _S_IWRITE : 0) | _S_IREAD;
        handle = _wopen(reinterpret_cast<const wchar_t*>(fileName), f, pmode);
        // Windows refuses a folder as it refuses a file it may not open.
        struct _stat64 st;
        if (handle == -1 && errno == EACCES && _wstat64(reinterpret_cast<const wchar_t*>(fileName), &st) == 0 &&
            (st.st_mode & _S_IFDIR))
            errno = EISDIR;
#else
        int f = systemFlags(flags);
        mode_t perm = (mode & KERNEL_MODE_WRITE) ? 0666 : 0444;
        output = f != -1 && (f & O_ACCMODE) != O_RDONLY;
        if (output) {
            handle = openOutput(*name, f, perm);
        } else if (f != -1) {
            do handle = ::open(name->c_str(), f, perm);
            while (handle == -1 && errno == EINTR);
            // A folder opens for reading here, and only its reads fail,
            // which a module takes for a file of another format. It is
            // asked of the object opened, not of the name again.
            struct stat st;
            if (handle != -1 && ::fstat(handle, &st) == 0 && S_ISDIR(st.st_mode)) {
                ::close(handle);
                handle = -1;
                errno = EISDIR;
            }
        } else {
            errno = EINVAL;
        }
#endif
    } else {
        errno = EINVAL;  // not UTF-16
    }
    if (handle == -1) keepOpenCause(errno);
    Registry& r = registry();
    {
        std::lock_guard<SpinLock> guard(r.lock);
        countCall(r, VELM_KERNEL_OPEN);
        if (handle != -1) r.handles.insert(handle);
        if (handle != -1 && output) r.outputHandles.insert(handle);
    }
    if (tracing()) report({VELM_KERNEL_OPEN, handle, 0, 0, flags, mode, 0, handle, nullptr});
    return handle;
}

int32_t kernelClose(int32_t file) {
    Registry& r = registry();
    bool known, output;
    {
        std::lock_guard<SpinLock> guard(r.lock);
        countCall(r, VELM_KERNEL_CLOSE);
        known = r.handles.erase(file) == 1;
        output = r.outputHandles.erase(file) == 1;
        if (!known) ++r.misuse;
    }
    int32_t result = -1;
    if (known && isMemoryHandle(file)) {
        result = memoryClose(file);
    } else if (output) {
        // The module ignores the result: the host learns of a failure
        // through velmKernelThreadFailedCloses.
        result = closeOutput(file) == 0 ? 1 : -1;
    } else if (known) {
        settleReadAhead(file, false);
#if defined(_WIN32)
        result = _close(file) == 0 ? 1 : -1;
#else
        result = ::close(file) == 0 ? 1 : -1;
#endif
    }
    if (tracing()) report({VELM_KERNEL_CLOSE, file, 0, 0, 0, 0, 0, result, nullptr});
    return result;
}

int64_t velmKernelThreadEmptyReads(void) { return threadEmptyReads; }
int64_t velmKernelThreadBytesRead(void) { return threadBytesRead; }

int32_t kernelRead(int32_t file, void* buffer, uint32_t count) {
    Registry& r = registry();
    bool faulted = false;
    int32_t result = -1;
    {
        std::lock_guard<SpinLock> guard(r.lock);
        int64_t n = countCall(r, VELM_KERNEL_READ);
        if (r.plan.readFaultAt != 0 && n == r.plan.readFaultAt) {
            faulted = true;
            result = r.plan.readFaultResult;
        }
        if (r.plan.readCap != 0 && count > r.plan.readCap) count = r.plan.readCap;
    }
    if (count > INT32_MAX) count = INT32_MAX;
    if (!faulted && isMemoryHandle(file)) {
        result = memoryRead(file, buffer, count);
    } else if (!faulted) {
        ReadAhead& ra = readAhead;
        const bool small = count < READ_AHEAD_BELOW;
        if (ra.file != -1 && (ra.file != file || !small)) settleReadAhead(ra.file, true);
        uint32_t done = 0;
        result = 0;
        while (done < count) {
            int32_t got;
            if (small) {
                if (ra.file == file && ra.pos < ra.fill) {
                    got = static_cast<int32_t>(std::min(count - done, ra.fill - ra.pos));
                    std::memcpy(static_cast<char*>(buffer) + done, ra.bytes + ra.pos, size_t(got));
                    ra.pos += static_cast<uint32_t>(got);
                } else if (systemSeek(file, 0, SEEK_CUR) < 0) {
                    // A pipe or a device: what is read ahead could not be
                    // given back, so nothing is.
                    got = systemRead(file, static_cast<char*>(buffer) + done, count - done);
                } else {
                    const int32_t filled = systemRead(file, ra.bytes, READ_AHEAD_BYTES);
                    if (filled > 0) {
                        ra.file = file;
                        ra.pos = 0;
                        ra.fill = static_cast<uint32_t>(filled);
                        continue;
                    }
                    got = filled;
                }
            } else {
                got = systemRead(file, static_cast<char*>(buffer) + done, count - done);
            }
            if (got < 0) { result = done ? static_cast<int32_t>(done) : -1; break; }
            if (got == 0) break;
            done += static_cast<uint32_t>(got);
            result = static_cast<int32_t>(done);
        }
    }
    if (result <= 0 && count > 0) ++threadEmptyReads;
    if (result > 0) threadBytesRead += result;
    if (tracing()) report({VELM_KERNEL_READ, file, count, 0, 0, 0, 0, result, buffer});
    return result;
}

int32_t kernelWrite(int32_t file, const void* buffer, uint32_t count) {
    Registry& r = registry();
    bool faulted = false;
    int32_t faultResult = 0;
    {
        std::lock_guard<SpinLock> guard(r.lock);
        int64_t n = countCall(r, VELM_KERNEL_WRITE);
        if (r.plan.writeFaultAt != 0 && n == r.plan.writeFaultAt) {
            faulted = true;
            faultResult = r.plan.writeFaultResult;
        }
    }
    if (!isMemoryHandle(file)) settleReadAhead(file, true);
    uint32_t want = count > INT32_MAX ? INT32_MAX : count;
    if (faulted) want = faultResult < 0 ? 0 : (static_cast<uint32_t>(faultResult) < want ? faultResult : want);
    uint32_t done = 0;
    int32_t result = 0;
    if (isMemoryHandle(file) && want > 0) {
        result = memoryWrite(file, buffer, want);
        if (result > 0) done = static_cast<uint32_t>(result);
    }
    while (!isMemoryHandle(file) && done < want) {
#if defined(_WIN32)
        int put = _write(file, static_cast<const char*>(buffer) + done, want - done);
#else
        ssize_t put = ::write(file, static_cast<const char*>(buffer) + done, want - done);
        if (put < 0 && errno == EINTR) continue;
#endif
        if (put <= 0) { result = -1; break; }
        done += static_cast<uint32_t>(put);
    }
    if (result != -1) result = static_cast<int32_t>(done);
    if (faulted) result = faultResult;
    if (tracing()) report({VELM_KERNEL_WRITE, file, count, 0, 0, 0, 0, result, buffer});
    return result;
}

int32_t kernelSeek(int32_t file, int32_t offsetLow, int32_t offsetHigh, int32_t origin) {
    Registry& r = registry();
    {
        std::lock_guard<SpinLock> guard(r.lock);
        countCall(r, VELM_KERNEL_SEEK);
    }
    int64_t offset = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(offsetHigh)) << 32) |
                                          static_cast<uint32_t>(offsetLow));
    int whence = origin == KERNEL_SEEK_SET ? SEEK_SET : origin == KERNEL_SEEK_CUR ? SEEK_CUR
               : origin == KERNEL_SEEK_END ? SEEK_END : -1;
    int64_t pos = -1;
    if (whence != -1 && isMemoryHandle(file)) {
        pos = memorySeek(file, offset, origin);
    } else if (whence != -1) {
        settleReadAhead(file, true);
        pos = systemSeek(file, offset, whence);
    }
    int32_t result = pos < 0 ? -1 : static_cast<int32_t>(static_cast<uint32_t>(pos));
    if (tracing()) report({VELM_KERNEL_SEEK, file, 0, 0, origin, offsetLow, 0, result, nullptr});
    return result;
}

int32_t kernelSetPalette(struct BitmapDesc* bitmap, const uint8_t* colours, VelmWord paletteWord) {
    Registry& r = registry();
    {
        std::lock_guard<SpinLock> guard(r.lock);
        countCall(r, VELM_KERNEL_SET_PALETTE);
        r.paletteBitmap = bitmap;
        std::memcpy(r.paletteColours, colours, 8);
        r.paletteWord = paletteWord;
    }
    // A palette word other than 0 is taken as the address of at least 8 writable bytes, which
    // receive the colours. The registry keeps its own copy, so velmKernelLastPalette does not
    // depend on the caller's buffer.
    if (paletteWord != 0) std::memcpy(reinterpret_cast<void*>(paletteWord), colours, 8);
    if (tracing()) report({VELM_KERNEL_SET_PALETTE, 0, 8, 0, 0, 0, 0, 1, bitmap});
    return 1;
}

int32_t kernelModuleHook(const void* address) {
    Registry& r = registry();
    int32_t result;
    {
        std::lock_guard<SpinLock> guard(r.lock);
        countCall(r, VELM_KERNEL_MODULE_HOOK);
        r.lastHookAddress = address;
        result = r.hookResult;
    }
    if (tracing()) report({VELM_KERNEL_MODULE_HOOK, 0, 0, 0, 0, 0, 0, result, address});
    return result;
}

// The services under the kernel's own names (velm/kernel.h). On ELF each is
// an alias, the same address as its service, so that the host can tell
// whether a reserved name still resolves to this kernel; elsewhere (the
// module's own platform binds by library, the web build links statically)
// a plain forward.
#if defined(__ELF__)
#define VELM_KERNEL_ALIAS(type, name, service, params, args) \
    __attribute__((alias(#service))) type name params;
#else
#define VELM_KERNEL_ALIAS(type, name, service, params, args) \
    type name params { return service args; }
#endif
VELM_KERNEL_ALIAS(void*, velmKernelAlloc, kernelAlloc,
                  (uint32_t count, uint32_t size, int32_t line, const VelmChar16* sourcePath),
                  (count, size, line, sourcePath))
VELM_KERNEL_ALIAS(int32_t, velmKernelFree, kernelFree, (void* block, int32_t line, const VelmChar16* sourcePath),
                  (block, line, sourcePath))
VELM_KERNEL_ALIAS(int32_t, velmKernelOpen, kernelOpen, (const VelmChar16* fileName, int32_t flags, int32_t mode),
                  (fileName, flags, mode))
VELM_KERNEL_ALIAS(int32_t, velmKernelClose, kernelClose, (int32_t file), (file))
VELM_KERNEL_ALIAS(int32_t, velmKernelRead, kernelRead, (int32_t file, void* buffer, uint32_t count),
                  (file, buffer, count))
VELM_KERNEL_ALIAS(int32_t, velmKernelWrite, kernelWrite, (int32_t file, const void* buffer, uint32_t count),
                  (file, buffer, count))
VELM_KERNEL_ALIAS(int32_t, velmKernelSeek, kernelSeek,
                  (int32_t file, int32_t offsetLow, int32_t offsetHigh, int32_t origin),
                  (file, offsetLow, offsetHigh, origin))
VELM_KERNEL_ALIAS(int32_t, velmKernelSetPalette, kernelSetPalette,
                  (struct BitmapDesc* bitmap, const uint8_t* colours, VelmWord paletteWord),
                  (bitmap, colours, paletteWord))
VELM_KERNEL_ALIAS(int32_t, velmKernelModuleHook, kernelModuleHook, (const void* address), (address))
#undef VELM_KERNEL_ALIAS

}  // extern "C"
