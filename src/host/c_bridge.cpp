// The C interface's handle and guard for the layers above the host.
#include "c_bridge.hpp"

#include "c_api_internal.h"

namespace velm {

const Filter& filterOf(const VelmFilter* filter) {
    if (!filter) throw Error(VELM_ERR_INVALID_ARGUMENT, "", "no filter");
    return filter->filter;
}

int32_t guardedCall(const std::function<void()>& body) {
    return capi::guarded([&] {
        body();
        return int32_t(VELM_OK);
    });
}

}  // namespace velm
