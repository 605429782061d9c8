// Within the conversion library: the body of velmConvert, which the batch's
// C entry runs for one file of a batch too.
#pragma once

#include "velm/convert.h"

#include <optional>

namespace velm::convert {

// One file as velmConvert converts it, or (batchAllPages given) as the step
// of a batch converts it (its folder made for it, every page of it with
// true). A C entry's result: VELM_OK, or the code of the calling thread's
// last error.
int32_t convertWith(const VelmFilter* filter, const char* input, const char* output,
                    const VelmConvertOptions* options, size_t optionsSize, std::optional<bool> batchAllPages);

}  // namespace velm::convert
