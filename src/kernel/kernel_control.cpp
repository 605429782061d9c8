// The kernel's test and diagnostics interface.
#include "kernel_registry.h"

#include <cstring>

#if defined(VELM_KERNEL_TESTING_LIBRARY)
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>

namespace {

// The test library stands in for the installed kernel only when the process
// takes the services from it: a program that links the installed kernel
// before it would count and fault calls that never come here. Said at
// start, not found out from counts that stay 0.
__attribute__((constructor)) void checkTheServicesAreOurs() {
    // Zeroed so that dli_fname stays null when the lookup below fails or is never reached; the
    // message tests it to choose "nowhere" or "here".
    Dl_info ours{}, theirs{};
    // The first kernelAlloc in the process's global search order. The check passes only when the
    // object file holding it is the one holding this function.
    void* const resolved = dlsym(RTLD_DEFAULT, "kernelAlloc");
    if (dladdr(reinterpret_cast<void*>(&checkTheServicesAreOurs), &ours) && resolved && dladdr(resolved, &theirs) &&
        std::strcmp(ours.dli_fname, theirs.dli_fname) == 0)
        return;
    std::fprintf(stderr, "libvelm_kernel_testing: this process takes the kernel's services from %s, not from %s: "
                 "link libvelm_kernel_testing before the project's other libraries\n",
                 resolved && theirs.dli_fname ? theirs.dli_fname : "nowhere", ours.dli_fname ? ours.dli_fname : "here");
    // Runs from a constructor, so a wrongly linked test program ends before its main.
    std::abort();
}

}  // namespace
#endif

using namespace velm::kernel;

extern "C" {

// Puts the fault plan, counters, trace and last-call records back to their starting values under
// one lock. Live blocks and open handles are left alone: what was allocated or opened before a
// reset still counts after it.
void velmKernelReset(void) {
    Registry& r = registry();
    std::lock_guard<SpinLock> guard(r.lock);
    r.plan = FaultPlan{};
    for (auto& c : r.calls) c = 0;
    r.misuse = 0;
    r.outputCloses = 0;
    r.trace.store(nullptr);
    r.traceUser.store(nullptr);
    // The resting value is 1, not 0 like the counters.
    r.hookResult = 1;
    r.lastHookAddress = nullptr;
    r.paletteBitmap = nullptr;
    std::memset(r.paletteColours, 0, sizeof r.paletteColours);
    r.paletteWord = 0;
}

void velmKernelSetTrace(VelmKernelTrace trace, void* user) {
    Registry& r = registry();
    std::lock_guard<SpinLock> guard(r.lock);
    // Stored before the trace, so that a reader who loads the new trace and then the user finds
    // the user already in place.
    r.traceUser.store(user);
    r.trace.store(trace);
}

// Carries over a reset, so a leak check needs a reading before and one after.
int64_t velmKernelLiveBlocks(void) {
    Registry& r = registry();
    std::lock_guard<SpinLock> guard(r.lock);
    return static_cast<int64_t>(r.blocks.size());
}

int64_t velmKernelOpenHandles(void) {
    Registry& r = registry();
    std::lock_guard<SpinLock> guard(r.lock);
    return static_cast<int64_t>(r.handles.size());
}

int64_t velmKernelCalls(VelmKernelService service) {
    Registry& r = registry();
    std::lock_guard<SpinLock> guard(r.lock);
    // A value outside the enum's range would index past the counters; its 0 looks the same as a
    // service never called.
    if (service < VELM_KERNEL_ALLOC || service > VELM_KERNEL_MODULE_HOOK) return 0;
    return r.calls[service];
}

int64_t velmKernelMisuse(void) {
    Registry& r = registry();
    std::lock_guard<SpinLock> guard(r.lock);
    return r.misuse;
}

// Holds one position: a second call replaces the first, and velmKernelReset drops it.
void velmKernelFailAlloc(int64_t n) {
    Registry& r = registry();
    std::lock_guard<SpinLock> guard(r.lock);
    r.plan.failAllocAt = n;
}

// Position and result change under one lock, so no holder of it sees one without the other.
void velmKernelFaultWrite(int64_t n, int32_t result) {
    Registry& r = registry();
    std::lock_guard<SpinLock> guard(r.lock);
    r.plan.writeFaultAt = n;
    r.plan.writeFaultResult = result;
}

void velmKernelFaultRead(int64_t n, int32_t result) {
    Registry& r = registry();
    std::lock_guard<SpinLock> guard(r.lock);
    r.plan.readFaultAt = n;
    r.plan.readFaultResult = result;
}

void velmKernelCapReads(uint32_t k) {
    Registry& r = registry();
    std::lock_guard<SpinLock> guard(r.lock);
    r.plan.readCap = k;
}

void velmKernelFaultOutputClose(int64_t n, int32_t cause) {
    Registry& r = registry();
    std::lock_guard<SpinLock> guard(r.lock);
    r.plan.outputCloseFaultAt = n;
    r.plan.outputCloseFaultCause = cause;
}

void velmKernelSetHookResult(int32_t result) {
    Registry& r = registry();
    std::lock_guard<SpinLock> guard(r.lock);
    r.hookResult = result;
}

// Each out pointer may be null, but a given colours needs room for 8 bytes. The count is read
// under the same lock, so no reset falls between it and the values.
int64_t velmKernelLastPalette(const void** bitmap, uint8_t colours[8], VelmWord* paletteWord) {
    Registry& r = registry();
    std::lock_guard<SpinLock> guard(r.lock);
    if (bitmap) *bitmap = r.paletteBitmap;
    if (colours) std::memcpy(colours, r.paletteColours, 8);
    if (paletteWord) *paletteWord = r.paletteWord;
    return r.calls[VELM_KERNEL_SET_PALETTE];
}

const void* velmKernelLastHookAddress(void) {
    Registry& r = registry();
    std::lock_guard<SpinLock> guard(r.lock);
    return r.lastHookAddress;
}

}  // extern "C"
