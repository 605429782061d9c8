#include "velm/filter.h"
#include "velm/host.hpp"

#include <cstring>

namespace velm {

namespace {

// Sets pixels [from, to) of a zeroed packed row of rowBytes bytes.
inline void setSpan(uint8_t* row, uint32_t rowBytes, uint32_t from, uint32_t to) {
    if (from >= to) return;
    const uint32_t first = from >> 3;
    const uint32_t shift = from & 7;
    // Most spans are short: one big-endian word's OR when it lies in the row.
    if (to - from <= 64 - shift && first + 8 <= rowBytes) {
        const uint64_t ones = ~uint64_t(0) >> shift;
        const uint64_t mask = ones & ~((ones >> 1) >> (to - from - 1));
        uint64_t word;
        std::memcpy(&word, row + first, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        word |= __builtin_bswap64(mask);
#else
        word |= mask;
#endif
        std::memcpy(row + first, &word, 8);
        return;
    }
    const uint32_t last = (to - 1) >> 3;
    const uint8_t head = static_cast<uint8_t>(0xFF >> shift);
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
    // The runs alternate colour 0, colour 1, ..., ending with colour 0.
    uint64_t x = velmRunRowRun(runRow, 0);
    if (x > width) return false;
    for (int32_t i = 1; i < count; i += 2) {
        const uint32_t span = velmRunRowRun(runRow, i);
        const uint32_t gap = velmRunRowRun(runRow, i + 1);
        if (x + span + gap > width) return false;
        setSpan(packed, rowBytes, static_cast<uint32_t>(x), static_cast<uint32_t>(x + span));
        x += span + gap;
    }
    return x == width;
}

}  // namespace velm
