// Within the conversion library: the body of velmConvert, which the batch's
// C entry runs for one file of a batch too.
#pragma once

#include "request.h"
#include "velm/convert.h"

#include <functional>
#include <optional>

namespace velm::convert {

// One file as velmConvert converts it, or (batchAllPages given) as the step
// of a batch converts it (its folder made for it, every page of it with
// true). A C entry's result: VELM_OK, or the code of the calling thread's
// last error.
int32_t convertWith(const VelmFilter* filter, const char* input, const char* output,
                    const VelmConvertOptions* options, size_t optionsSize, std::optional<bool> batchAllPages);
// The same from a request made by another door (Python), in its words;
// warnings go to `warn`, or on standard error when it is empty.
int32_t convertWith(const VelmFilter* filter, const char* input, ConversionRequest request,
                    std::optional<bool> batchAllPages, const std::function<void(const std::string&)>& warn);
// The C record as a request (the C door's names); `output` may be null.
ConversionRequest requestOf(const VelmConvertOptions& options, const char* output);
// The request checked, and the text it asks for (the OCR library, each
// language's data) found, before any file is converted; throws Error
// (VELM_ERR_INVALID_ARGUMENT for a request refused, VELM_ERR_NO_OCR).
void checkConversion(const ConversionRequest& request);

}  // namespace velm::convert
