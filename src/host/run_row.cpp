#include "velm/filter.h"
#include "velm/host.hpp"
#include "testing/host_seams.h"

#include <cstring>

#include <endian.h>

namespace velm {

namespace {

// Eight bytes of a row as one word, the first byte on top.
uint64_t loadBigEndian64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return be64toh(v);
}

void storeBigEndian64(uint8_t* p, uint64_t v) {
    v = htobe64(v);
    std::memcpy(p, &v, 8);
}

// Each bit of bytes [from, to) becomes the XOR of itself and every bit
// before it, the first pixel being a byte's top bit and the bits before
// `from` all 0. The bytes from `to` to the row's end hold no bits and take
// the colour of the last pixel before them.
void runningXor(uint8_t* row, uint32_t from, uint32_t to, uint32_t rowBytes) {
    uint64_t carry = 0;  // all ones after a pixel of colour 1
    uint32_t b = from;
    for (; b + 8 <= to; b += 8) {
        uint64_t v = loadBigEndian64(row + b);
        v ^= v >> 1;
        v ^= v >> 2;
        v ^= v >> 4;
        v ^= v >> 8;
        v ^= v >> 16;
        v ^= v >> 32;
        v ^= carry;
        storeBigEndian64(row + b, v);
        carry = 0 - (v & 1);
    }
    for (; b < to; ++b) {
        uint32_t v = row[b];
        v ^= v >> 1;
        v ^= v >> 2;
        v ^= v >> 4;
        v ^= static_cast<uint32_t>(carry) & 0xFF;
        row[b] = static_cast<uint8_t>(v);
        carry = 0 - static_cast<uint64_t>(v & 1);
    }
    if (carry != 0 && to < rowBytes) std::memset(row + to, 0xFF, rowBytes - to);
}

}  // namespace

bool runRowToPacked(const uint8_t* runRow, uint32_t width, uint8_t* packed) {
    const uint32_t rowBytes = (width + 7) / 8;
    if (rowBytes) std::memset(packed, 0, rowBytes);
    const int32_t count = velmRunRowCount(runRow);
    if (count < 1 || (count & 1) == 0 || uint64_t(count) > uint64_t(width) + 2 + 2 * (uint64_t(width) / 65535 + 1))
        return false;
    // Every run ends where the colour changes: marking those pixels and then
    // running an XOR along the row paints the spans between the marks. That
    // takes a few instructions a run and no branch that depends on the
    // pixels, where painting span by span took a branch or two a run, which
    // text rows mispredict. Two marks on one pixel (an empty run between)
    // cancel, as the colour changes twice there.
    //
    // Runs before the row end are marked; the one that reaches it ends the
    // loop, so its only test is the loop's own, and all that may follow are
    // empty runs. x is 64-bit so that a run added to it cannot wrap.
    const uint8_t* run = runRow + 4;
    const uint8_t* const runsEnd = run + 2 * static_cast<uint32_t>(count);
    uint64_t x = 0;
    uint32_t last = 0;  // the last marked pixel
    for (; run != runsEnd; run += 2) {
        x += static_cast<uint32_t>(run[0]) | (static_cast<uint32_t>(run[1]) << 8);
        if (x >= width) break;
        last = static_cast<uint32_t>(x);
        packed[last >> 3] ^= static_cast<uint8_t>(0x80u >> (last & 7));
    }
    uint32_t after = 0;  // the runs after the one that reached the end
    if (run != runsEnd)
        for (const uint8_t* r = run + 2; r != runsEnd; ++r) after |= *r;
    if (x != width || after != 0) {
        if (rowBytes) std::memset(packed, 0, rowBytes);
        return false;
    }
    // The first run is the first mark, unless it reaches the row end.
    const uint32_t first = velmRunRowRun(runRow, 0);
    // Before the first mark the row has colour 0 and stays as it is.
    if (first < width) runningXor(packed, first >> 3, (last >> 3) + 1, rowBytes);
    // A row that ends in colour 1 carries it into the padding bits.
    if (width & 7) packed[rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - (width & 7)));
    return true;
}

}  // namespace velm
