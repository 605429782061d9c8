// Which bytes begin a file of the format: the magics of the header layout,
// for whoever sniffs files (the raster library, the desktop loader, the
// bindings) without a copy of them.
#include "header_layout.h"
#include "velm/velm.h"

namespace {

const velm::header::HeaderLayout* const LAYOUTS[] = {&velm::header::SHORT_LAYOUT, &velm::header::LONG_LAYOUT};

}  // namespace

extern "C" {

int32_t velmRecognises(const void* bytes, size_t size) {
    if (!bytes) return VELM_ERR_NOT_RECOGNISED;
    return velm::header::layoutOf(static_cast<const uint8_t*>(bytes), size) ? VELM_OK : VELM_ERR_NOT_RECOGNISED;
}

int32_t velmSignature(size_t index, const uint8_t** bytes, size_t* size) {
    if (index >= sizeof LAYOUTS / sizeof LAYOUTS[0]) return VELM_ERR_INVALID_ARGUMENT;
    if (bytes) *bytes = LAYOUTS[index]->magic;
    if (size) *size = sizeof LAYOUTS[index]->magic;
    return VELM_OK;
}

}  // extern "C"
