// The codec's results are the module's result codes (FLT_SUCCESS and the
// failures of memory, writes and reads), which the drivers pass up as they
// are: the same names and values as the module's FltResult (velm/filter.h),
// made from the same table.
#pragma once

#include "velm/results.h"

#include <cstdint>

namespace velm::codec {

constexpr int32_t FLT_SUCCESS = VELM_OK;
#define VELM_CODEC_RESULT_(name, value, cause) constexpr int32_t FLT_##name = value;
VELM_MODULE_FAILURES(VELM_CODEC_RESULT_)
#undef VELM_CODEC_RESULT_

}  // namespace velm::codec
