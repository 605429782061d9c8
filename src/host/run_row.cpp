#include "velm/filter.h"
#include "velm/host.hpp"

#include <cstring>

namespace velm {

namespace {

// Sets pixels [from, to) of a zeroed packed row.
void setSpan(uint8_t* row, uint32_t from, uint32_t to) {
    if (from >= to) return;
    uint32_t first = from >> 3, last = (to - 1) >> 3;
    const uint8_t head = static_cast<uint8_t>(0xFF >> (from & 7));
    const uint8_t tail = static_cast<uint8_t>(0xFF << (7 - ((to - 1) & 7)));
    if (first == last) {
        row[first] |= head & tail;
        return;
    }
    row[first] |= head;
    if (last > first + 1) std::memset(row + first + 1, 0xFF, last - first - 1);
    row[last] |= tail;
}

}  // namespace

bool runRowToPacked(const uint8_t* runRow, uint32_t width, uint8_t* packed) {
    const uint32_t rowBytes = (width + 7) / 8;
    if (rowBytes) std::memset(packed, 0, rowBytes);
    const int32_t count = velmRunRowCount(runRow);
    if (count < 1 || (count & 1) == 0 || uint64_t(count) > uint64_t(width) + 2 + 2 * (uint64_t(width) / 65535 + 1))
        return false;
    uint64_t x = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t run = velmRunRowRun(runRow, i);
        if (x + run > width) return false;
        if (i & 1) setSpan(packed, static_cast<uint32_t>(x), static_cast<uint32_t>(x + run));
        x += run;
    }
    return x == width;
}

}  // namespace velm
