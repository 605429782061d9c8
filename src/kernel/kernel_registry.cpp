#include "kernel_registry.h"

namespace velm::kernel {

Registry& registry() {
    static Registry r;
    return r;
}

int64_t countCall(Registry& r, VelmKernelService service) {
    return ++r.calls[service];
}

void report(const VelmKernelEvent& event) {
    Registry& r = registry();
    VelmKernelTrace trace;
    void* user;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        trace = r.trace;
        user = r.traceUser;
    }
    if (trace) trace(user, &event);
}

}  // namespace velm::kernel
