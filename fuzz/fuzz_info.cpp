// fltInfo on arbitrary bytes: 1 or 0, and ImageInfo untouched on 0.
#include "fuzz_support.h"
#include "module_harness.h"

#include <cstdlib>
#include <cstring>

using namespace velm::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = writeInput(data, size, "info");
    ImageInfo info, before;
    // The nonzero fill lets the memcmp below catch a refusal that cleared the struct, which a
    // zeroed one would hide.
    std::memset(&info, 0x5C, sizeof info);
    before = info;
    const int32_t r = velm::harness::describe(path, info);
    if (r != 0 && r != 1) std::abort();
    if (r == 0 && std::memcmp(&info, &before, sizeof info) != 0) std::abort();
    // After a 0 the fields still hold the fill, so their values count only after a 1.
    if (r == 1 && (info.formatCode != 26 || (info.orientation != 1 && info.orientation != 4))) std::abort();
    checkKernelClean();
    return 0;
}
