// Memory files for the C interface: the kernel's memory name space, with
// the name a caller wants to see in errors.
#include "c_api_internal.h"
#include "host_internal.h"

#include "velm/memory_files.h"

#include <map>
#include <mutex>

// The caller's handle. Registration writes the kernel's name for the file here, and every later
// call reaches the file through that name.
struct VelmMemory {
    char name[VELM_MEMORY_NAME_SIZE] = {};
};

namespace velm {

namespace host {

// The sizeof counts the terminating null, hence the 1 taken off; a path shorter than the prefix
// compares unequal rather than failing.
bool isMemoryName(const std::string& path) {
    return path.compare(0, sizeof VELM_MEMORY_FILE_PREFIX - 1, VELM_MEMORY_FILE_PREFIX) == 0;
}

}  // namespace host

namespace capi {

namespace {

struct DisplayName {
    std::string name;
    int64_t holds = 0;   // calls reading the file now
    bool freed = false;  // forgotten once the last of them returns
};

struct DisplayNames {
    // Guards the map and the counts and flags inside its entries.
    std::mutex lock;
    std::map<std::string, DisplayName> names;
};

DisplayNames& displayNames() {
    static DisplayNames d;
    return d;
}

// Registers with the kernel first, because that call fills in the name under which the display
// name is then filed. Whichever step fails, the steps before it are undone and the caller gets
// null with the error set.
VelmMemory* registerMemory(const void* data, size_t size, const char* display, bool streaming = false,
                           VelmWaitingSink waiting = nullptr, void* user = nullptr) {
    clearError();
    auto* memory = new (std::nothrow) VelmMemory;
    // The null test comes first, so a failed allocation never reaches memory->name; deleting null
    // below does nothing.
    if (!memory || (streaming ? velmKernelAddStreamingMemoryFile(waiting, user, memory->name)
                              : velmKernelAddMemoryFile(data, size, memory->name)) != 1) {
        delete memory;
        setError(VELM_ERR_OUT_OF_MEMORY, "", "cannot register a memory file", -1);
        return nullptr;
    }
    try {
        DisplayNames& d = displayNames();
        std::lock_guard<std::mutex> guard(d.lock);
        d.names[memory->name].name = display && *display ? display : "<memory>";
    } catch (...) {
        velmKernelRemoveMemoryFile(memory->name);
        delete memory;
        setErrorFromException();
        return nullptr;
    }
    return memory;
}

}  // namespace

// The name comes back as a copy made under the lock, so a later free cannot pull it away. A memory
// name without an entry is shown as it stands.
std::string displayName(const std::string& path) {
    if (!host::isMemoryName(path)) return path;
    DisplayNames& d = displayNames();
    std::lock_guard<std::mutex> guard(d.lock);
    const auto found = d.names.find(path);
    return found == d.names.end() ? path : found->second.name;
}

DisplayNameHold::DisplayNameHold(const char* path) {
    // Called outside the calls' guards: out of memory, nothing is held.
    try {
        if (!path || !host::isMemoryName(path)) return;
        name = path;
    } catch (...) {
        return;
    }
    DisplayNames& d = displayNames();
    std::lock_guard<std::mutex> guard(d.lock);
    const auto found = d.names.find(name);
    // An entry already freed takes no new hold, so its count can only fall. An empty name tells
    // the destructor that there is nothing to release.
    if (found == d.names.end() || found->second.freed)
        name.clear();
    else
        ++found->second.holds;
}

DisplayNameHold::~DisplayNameHold() {
    if (name.empty()) return;
    DisplayNames& d = displayNames();
    std::lock_guard<std::mutex> guard(d.lock);
    const auto found = d.names.find(name);
    // The entry is still there, since velmMemoryFree only marks one that is held. With two holds
    // and then a free, the first release goes from 2 to 1 and keeps the entry, the second reaches
    // 0 and erases it.
    if (--found->second.holds == 0 && found->second.freed) d.names.erase(found);
}

}  // namespace capi
}  // namespace velm

using namespace velm::capi;

extern "C" {

VelmMemory* velmMemoryWrap(const void* data, size_t size, const char* displayName) {
    if (data == nullptr) {
        // A wrap of nothing still reads as an empty file, never as a
        // writable one.
        static const uint8_t none = 0;
        data = &none;
        size = 0;
    }
    return registerMemory(data, size, displayName);
}

VelmMemory* velmMemoryCreate(const char* displayName) { return registerMemory(nullptr, 0, displayName); }

VelmMemory* velmMemoryCreateStream(const char* displayName, VelmWaitingSink waiting, void* user) {
    return registerMemory(nullptr, 0, displayName, true, waiting, user);
}

int32_t velmMemoryAppend(VelmMemory* memory, const void* data, size_t size) {
    clearError();
    // Null data is accepted only with a size of 0.
    if (!memory || (data == nullptr && size != 0) || velmKernelAppendMemoryFile(memory->name, data, size) != 1) {
        setError(VELM_ERR_INVALID_ARGUMENT, "", "not a streaming memory file that is still open, or no memory", -1);
        return VELM_ERR_INVALID_ARGUMENT;
    }
    return VELM_OK;
}

int32_t velmMemoryEnd(VelmMemory* memory) {
    clearError();
    if (!memory || velmKernelEndMemoryFile(memory->name) != 1) {
        setError(VELM_ERR_INVALID_ARGUMENT, "", "not a streaming memory file", -1);
        return VELM_ERR_INVALID_ARGUMENT;
    }
    return VELM_OK;
}

const char* velmMemoryName(const VelmMemory* memory) { return memory ? memory->name : ""; }

int32_t velmMemoryContents(const VelmMemory* memory, const uint8_t** data, size_t* size) {
    clearError();
    uint64_t n = 0;
    if (!memory || velmKernelMemoryFileContents(memory->name, data, &n) != 1) {
        setError(VELM_ERR_INVALID_ARGUMENT, "", "not a memory file", -1);
        return VELM_ERR_INVALID_ARGUMENT;
    }
    if (size) *size = static_cast<size_t>(n);
    return VELM_OK;
}

void velmMemoryFree(VelmMemory* memory) {
    if (!memory) return;
    velmKernelRemoveMemoryFile(memory->name);
    {
        DisplayNames& d = displayNames();
        std::lock_guard<std::mutex> guard(d.lock);
        const auto found = d.names.find(memory->name);
        // A read in progress may still need the caller's name for its errors, so a held entry is
        // only marked, and the last DisplayNameHold erases it.
        if (found != d.names.end() && found->second.holds > 0)
            found->second.freed = true;
        else if (found != d.names.end())
            d.names.erase(found);
    }
    // Comes last, as both steps above look the file up by the name stored in it.
    delete memory;
}

}  // extern "C"
