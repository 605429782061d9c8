// Memory files: their table, and the file operations the services call for
// a memory handle.
#include "memory_files.h"

#include <cerrno>

#include "spin_lock.h"
#include "velm/memory_files.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <climits>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <vector>

namespace velm::kernel {

namespace {

// Handles count upwards from here, so isMemoryHandle needs one comparison to tell them from
// ordinary descriptors.
constexpr int32_t FIRST_HANDLE = 0x40000000;

struct MemoryFile {
    // A read-only file reads the host's bytes in place; a writable one owns
    // what is written to it, and so does a streaming one, whose bytes the
    // host appends while the file is read.
    const uint8_t* borrowed = nullptr;
    uint64_t borrowedSize = 0;
    bool writable = false;
    bool streaming = false;
    std::vector<uint8_t> owned;
    int64_t openHandles = 0;
    // A streaming file's readers wait here for more bytes or the end. The
    // counter moves with each append, so that a reader who looked before
    // an append does not wait for it.
    std::mutex waitLock;
    std::condition_variable arrived;
    std::atomic<uint64_t> appends{0};
    std::atomic<bool> ended{false};
    // The waiting callback runs under its own lock, and only while the file
    // has not ended: once an end (or a removal) has returned, no call of it
    // is under way or to come, so that the host may free what `waitingUser`
    // points to. Recursive, for a callback that ends the file itself.
    std::recursive_mutex waitingLock;
    VelmKernelWaiting waiting = nullptr;
    void* waitingUser = nullptr;

    const uint8_t* data() const { return borrowed ? borrowed : owned.data(); }
    uint64_t size() const { return borrowed ? borrowedSize : owned.size(); }
    bool growing() const { return streaming && !ended.load(); }
};

struct OpenMemoryFile {
    std::shared_ptr<MemoryFile> file;
    // Belongs to the handle, not the file: two handles on one file move independently. It may lie
    // beyond the end after a seek.
    uint64_t position = 0;
    bool forWriting = false;
};

struct MemoryTable {
    SpinLock lock;  // as the kernel's own: held for a table look-up and one copy
    // A name is the prefix, a secret of this process and a serial: it
    // cannot be guessed, so a file name that comes from outside (a path a
    // user typed) never reaches another caller's bytes. The secret is drawn
    // anew when the serial runs out.
    uint64_t secret = 0;
    // 0 means no secret has been drawn yet, so the first registration draws one.
    uint64_t nextSerial = 0;
    // Only goes up, so a closed handle's number is not given out again and a stale handle fails
    // its look-up.
    int32_t nextHandle = FIRST_HANDLE;
    std::map<std::string, std::shared_ptr<MemoryFile>> files;
    std::map<int32_t, OpenMemoryFile> open;
};

// Built on the first call; C++ makes that initialisation thread-safe. Its contents are guarded by
// the lock inside it, which callers take first.
MemoryTable& table() {
    static MemoryTable t;
    return t;
}

constexpr char PREFIX[] = VELM_MEMORY_FILE_PREFIX;

// Fills from the right, four bits at a time, keeping leading zeros: hex(0x2f, 4) gives "002f". The
// fixed width keeps names equally long, so secret and serial cannot run into each other
// ambiguously.
std::string hex(uint64_t v, int digits) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string s(size_t(digits), '0');
    for (int i = digits - 1; i >= 0; --i, v >>= 4) s[size_t(i)] = DIGITS[v & 15];
    return s;
}

// The device yields 32 bits a call, so two draws fill the high and low halves. It throws if it has
// no source; velmKernelAddMemoryFile catches that.
uint64_t newSecret() {
    std::random_device device;
    return (uint64_t(device()) << 32) ^ device();
}

}  // namespace

bool isMemoryName(const std::string& name) { return name.compare(0, sizeof PREFIX - 1, PREFIX) == 0; }

bool isMemoryHandle(int32_t handle) { return handle >= FIRST_HANDLE; }

int32_t memoryOpen(const std::string& name, int32_t flags) {
    MemoryTable& t = table();
    std::lock_guard<SpinLock> guard(t.lock);
    const auto found = t.files.find(name);
    // errno says why, as a system open's would.
    if (found == t.files.end()) return errno = ENOENT, -1;
    MemoryFile& file = *found->second;
    const bool forWriting = (flags & 3) != KERNEL_OPEN_READ_ONLY;
    if (forWriting && !file.writable) return errno = EACCES, -1;
    if (forWriting && (flags & (KERNEL_OPEN_CREATE | KERNEL_OPEN_TRUNCATE))) file.owned.clear();
    if (t.nextHandle == INT32_MAX) return errno = EMFILE, -1;
    const int32_t handle = t.nextHandle++;
    t.open[handle] = OpenMemoryFile{found->second, 0, forWriting};
    ++file.openHandles;
    return handle;
}

int32_t memoryClose(int32_t handle) {
    MemoryTable& t = table();
    std::lock_guard<SpinLock> guard(t.lock);
    const auto found = t.open.find(handle);
    if (found == t.open.end()) return -1;
    --found->second.file->openHandles;
    t.open.erase(found);
    return 1;
}

namespace {

// Waits, outside the table's lock, until the streaming file has grown past
// what the reader saw (`seen` appends) or has ended; the file's waiting
// callback first learns that a reader is about to wait.
void awaitMore(MemoryFile& file, uint64_t seen) {
    if (file.waiting) {
        std::lock_guard<std::recursive_mutex> callback(file.waitingLock);
        if (!file.ended.load()) file.waiting(file.waitingUser);
    }
    std::unique_lock<std::mutex> lock(file.waitLock);
    file.arrived.wait(lock, [&] { return file.appends.load() != seen || file.ended.load(); });
}

void wakeReaders(MemoryFile& file) {
    { std::lock_guard<std::mutex> lock(file.waitLock); }
    file.arrived.notify_all();
}

// Ends a streaming file: its readers go on to the end of the bytes it has,
// and its waiting callback is done with once this returns.
void endStream(MemoryFile& file) {
    file.ended.store(true);
    wakeReaders(file);
    std::lock_guard<std::recursive_mutex> callback(file.waitingLock);
}

}  // namespace

// Runs step on the open file under the table's lock until it gives a result
// (-1 for an unknown handle). A step that gives none has caught up with a
// streaming file that is still growing: it runs again once the file has
// grown or ended.
template <class Step>
int64_t onOpenFile(int32_t handle, Step step) {
    MemoryTable& t = table();
    for (;;) {
        std::shared_ptr<MemoryFile> file;
        uint64_t seen = 0;
        {
            std::lock_guard<SpinLock> guard(t.lock);
            const auto found = t.open.find(handle);
            if (found == t.open.end()) return -1;
            file = found->second.file;
            seen = file->appends.load();
            if (const std::optional<int64_t> result = step(found->second)) return *result;
        }
        awaitMore(*file, seen);
    }
}

int32_t memoryRead(int32_t handle, void* buffer, uint32_t count) {
    return static_cast<int32_t>(onOpenFile(handle, [&](OpenMemoryFile& f) -> std::optional<int64_t> {
        const uint64_t size = f.file->size();
        // Caught up: the end, or more to come.
        if (f.position >= size && count > 0) return f.file->growing() ? std::nullopt : std::optional<int64_t>(0);
        uint64_t n = size > f.position ? size - f.position : 0;
        if (n > count) n = count;
        if (n > INT32_MAX) n = INT32_MAX;
        if (n) std::memcpy(buffer, f.file->data() + f.position, static_cast<size_t>(n));
        f.position += n;
        return static_cast<int64_t>(n);
    }));
}

int32_t memoryWrite(int32_t handle, const void* buffer, uint32_t count) {
    MemoryTable& t = table();
    std::lock_guard<SpinLock> guard(t.lock);
    const auto found = t.open.find(handle);
    if (found == t.open.end() || !found->second.forWriting) return -1;
    OpenMemoryFile& f = found->second;
    std::vector<uint8_t>& bytes = f.file->owned;
    // Cut to what the return value can express; the caller sees a short write.
    if (count > INT32_MAX) count = INT32_MAX;
    try {
        // The file grows but does not shrink here. Writing 5 bytes at position 20 of a 10-byte
        // file resizes it to 25, and resize zeroes the gap at 10..19.
        if (bytes.size() < f.position + count) bytes.resize(static_cast<size_t>(f.position + count));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (count) std::memcpy(bytes.data() + f.position, buffer, count);
    f.position += count;
    return static_cast<int32_t>(count);
}

int64_t memorySeek(int32_t handle, int64_t offset, int32_t origin) {
    return onOpenFile(handle, [&](OpenMemoryFile& f) -> std::optional<int64_t> {
        // A streaming file's end is known once it has ended.
        if (origin == KERNEL_SEEK_END && f.file->growing()) return std::nullopt;
        int64_t base;
        switch (origin) {
        case KERNEL_SEEK_SET: base = 0; break;
        case KERNEL_SEEK_CUR: base = static_cast<int64_t>(f.position); break;
        case KERNEL_SEEK_END: base = static_cast<int64_t>(f.file->size()); break;
        default: return -1;
        }
        if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) return -1;
        f.position = static_cast<uint64_t>(base + offset);
        return static_cast<int64_t>(f.position);
    });
}

}  // namespace velm::kernel

using namespace velm::kernel;

extern "C" {

// Null data with size 0 registers an empty writable file. Other data is read in place, not copied,
// so the host must keep it alive and unmoved while the file is registered. The new name is written
// to the caller's buffer on success only.
int32_t velmKernelAddMemoryFile(const void* data, uint64_t size, char name[VELM_MEMORY_NAME_SIZE]) {
    if (name == nullptr || (data == nullptr && size != 0)) return -1;
    MemoryTable& t = table();
    std::shared_ptr<MemoryFile> file;
    try {
        file = std::make_shared<MemoryFile>();
    } catch (const std::bad_alloc&) {
        return -1;
    }
    file->writable = data == nullptr;
    file->borrowed = static_cast<const uint8_t*>(data);
    file->borrowedSize = size;
    std::lock_guard<SpinLock> guard(t.lock);
    std::string n;
    try {
        do {
            // Serials run from 1 to UINT32_MAX, the most that 8 hex digits can show, before a new
            // secret starts them again at 1.
            if (t.nextSerial == 0 || t.nextSerial > UINT32_MAX) {
                t.secret = newSecret();
                t.nextSerial = 1;
            }
            n = PREFIX + hex(t.secret, 16) + hex(t.nextSerial++, 8);
        } while (t.files.count(n));
        static_assert(sizeof PREFIX - 1 + 24 < VELM_MEMORY_NAME_SIZE, "a memory file's name fits its buffer");
        t.files[n] = std::move(file);
    } catch (...) {  // no memory, or no source of randomness
        return -1;
    }
    // Copies the terminating null too; the assertion above leaves room for it.
    std::memcpy(name, n.c_str(), n.size() + 1);
    return 1;
}

int32_t velmKernelAddStreamingMemoryFile(VelmKernelWaiting waiting, void* user, char name[VELM_MEMORY_NAME_SIZE]) {
    if (velmKernelAddMemoryFile(nullptr, 0, name) != 1) return -1;
    MemoryTable& t = table();
    std::lock_guard<SpinLock> guard(t.lock);
    MemoryFile& file = *t.files.at(name);
    file.writable = false;  // the host appends; the module only reads it
    file.streaming = true;
    file.waiting = waiting;
    file.waitingUser = user;
    return 1;
}

int32_t velmKernelAppendMemoryFile(const char* name, const void* data, uint64_t size) {
    if (name == nullptr || (data == nullptr && size != 0)) return -1;
    MemoryTable& t = table();
    std::shared_ptr<MemoryFile> file;
    {
        std::lock_guard<SpinLock> guard(t.lock);
        const auto found = t.files.find(name);
        if (found == t.files.end() || !found->second->growing()) return -1;
        file = found->second;
        try {
            const auto* bytes = static_cast<const uint8_t*>(data);
            file->owned.insert(file->owned.end(), bytes, bytes + size);
        } catch (const std::bad_alloc&) {
            return -1;
        }
        file->appends.fetch_add(1);
    }
    wakeReaders(*file);
    return 1;
}

int32_t velmKernelEndMemoryFile(const char* name) {
    if (name == nullptr) return -1;
    MemoryTable& t = table();
    std::shared_ptr<MemoryFile> file;
    {
        std::lock_guard<SpinLock> guard(t.lock);
        const auto found = t.files.find(name);
        if (found == t.files.end() || !found->second->streaming) return -1;
        file = found->second;
    }
    endStream(*file);
    return 1;
}

// Hands out the file's own bytes, not a copy. The pointer outlives the lock, so the caller must
// not use it after a further write to the file or its removal. Either output may be null.
int32_t velmKernelMemoryFileContents(const char* name, const uint8_t** data, uint64_t* size) {
    if (name == nullptr) return -1;
    MemoryTable& t = table();
    std::lock_guard<SpinLock> guard(t.lock);
    const auto found = t.files.find(name);
    if (found == t.files.end()) return -1;
    if (data) *data = found->second->data();
    if (size) *size = found->second->size();
    return 1;
}

int32_t velmKernelRemoveMemoryFile(const char* name) {
    if (name == nullptr) return -1;
    MemoryTable& t = table();
    std::shared_ptr<MemoryFile> file;
    {
        std::lock_guard<SpinLock> guard(t.lock);
        const auto found = t.files.find(name);
        if (found == t.files.end()) return -1;
        // A file over the host's bytes must not be read once the host may
        // free them. One that owns its bytes is forgotten at once: its open
        // handles keep them, and a stream's readers, which would otherwise
        // wait for bytes that no one will append, see it end there.
        if (found->second->openHandles != 0 && found->second->borrowed) return -1;
        file = std::move(found->second);
        t.files.erase(found);
    }
    if (file->streaming) endStream(*file);
    return 1;
}

int64_t velmKernelMemoryFiles(void) {
    MemoryTable& t = table();
    std::lock_guard<SpinLock> guard(t.lock);
    return static_cast<int64_t>(t.files.size());
}

}  // extern "C"
