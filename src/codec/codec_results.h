// Result codes the codec returns (the filter's codes of the same meaning).
#pragma once

#include <cstdint>

namespace velm::codec {

constexpr int32_t CODEC_OK = 1;
constexpr int32_t CODEC_OUT_OF_MEMORY = -1;
constexpr int32_t CODEC_WRITE_FAILED = -5;
constexpr int32_t CODEC_READ_FAILED = -7;

}  // namespace velm::codec
