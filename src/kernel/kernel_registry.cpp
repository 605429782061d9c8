/*
 * Builds the shared registry on first use and counts calls per service.
 */
#include "kernel_registry.h"

namespace velm::kernel {

Registry& registry() {
    static Registry r;
    return r;
}

int64_t countCall(Registry& r, VelmKernelService service) {
    return ++r.calls[service];
}

}  // namespace velm::kernel
