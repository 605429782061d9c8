// The stand-in kernel's shared bookkeeping: live blocks, open handles, the
// fault plan and the trace. One lock guards it all; the trace is called
// after the lock is released so that it may call back into the kernel.
#pragma once

#include "block_table.h"
#include "small_blocks.h"
#include "spin_lock.h"
#include "kernel_control.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>

namespace velm::kernel {

struct FaultPlan {
    int64_t failAllocAt = 0;
    int64_t writeFaultAt = 0;
    int32_t writeFaultResult = -1;
    int64_t readFaultAt = 0;
    int32_t readFaultResult = -1;
    uint32_t readCap = 0;
    int64_t outputCloseFaultAt = 0;
    int32_t outputCloseFaultCause = 0;
};

struct Registry {
    SpinLock lock;
    BlockTable blocks;
    SmallBlocks smallBlocks;
    std::set<int32_t> handles;
    std::set<int32_t> outputHandles;  // those opened to write
    int64_t outputCloses = 0;         // since the last reset
    FaultPlan plan;
    int64_t calls[VELM_KERNEL_MODULE_HOOK + 1] = {};
    int64_t misuse = 0;
    // Read on every call without the lock: most calls have no trace.
    std::atomic<VelmKernelTrace> trace{nullptr};
    std::atomic<void*> traceUser{nullptr};
    int32_t hookResult = 1;
    const void* lastHookAddress = nullptr;
    const void* paletteBitmap = nullptr;
    uint8_t paletteColours[8] = {};
    VelmWord paletteWord = 0;
};

inline Registry& registry() {
    static Registry r;
    return r;
}

// Whether a trace is set: callers build an event only then.
inline bool tracing() { return registry().trace.load(std::memory_order_relaxed) != nullptr; }

// Reports a finished call to the trace, if one is set.
inline void report(const VelmKernelEvent& event) {
    Registry& r = registry();
    const VelmKernelTrace trace = r.trace.load(std::memory_order_acquire);
    if (trace) trace(r.traceUser.load(std::memory_order_acquire), &event);
}

// Counts a call of the service and returns its number since the last reset.
inline int64_t countCall(Registry& r, VelmKernelService service) { return ++r.calls[service]; }

}  // namespace velm::kernel
