// The form every RunRow must have, checked independently of the code that
// reads RunRows back into pixels. Header-only, so that the fuzz targets
// apply the same check as the tests without linking the test support.
#pragma once

#include "velm/filter.h"

#include <cstdint>
#include <string>

namespace velm::test {

// Checks a RunRow's form for the width: odd count, alternating runs that
// sum to the width, within 2 x width + 8 bytes. Empty when it is sound,
// otherwise what is wrong with it.
inline std::string checkRunRow(const uint8_t* runRow, uint32_t width) {
    const int32_t count = velmRunRowCount(runRow);
    if (count < 1 || (count & 1) == 0) return "count " + std::to_string(count) + " is not odd and positive";
    if (4 + 2 * static_cast<uint64_t>(count) > 2 * static_cast<uint64_t>(width) + 8)
        return "count " + std::to_string(count) + " overflows the buffer";
    uint64_t sum = 0;
    for (int32_t i = 0; i < count; ++i) sum += velmRunRowRun(runRow, i);
    if (sum != width) return "runs sum to " + std::to_string(sum) + ", not " + std::to_string(width);
    return {};
}

}  // namespace velm::test
