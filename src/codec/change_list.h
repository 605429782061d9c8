// The row decoder's change list: a head sentinel, then the start and end of
// every span of colour-1 pixels in ascending order, then three end
// sentinels.
#pragma once

#include <cstdint>

namespace velm::codec {

constexpr uint32_t CHANGE_LIST_CAPACITY = 32768;
constexpr int32_t CHANGE_HEAD_SENTINEL = static_cast<int32_t>(0xF0000000u);
constexpr int32_t CHANGE_END_SENTINEL = 0x10000000;

// Entries each list needs for rows of this width. A row's spans are
// non-empty and never touch, so their 2n ends are distinct positions in
// 0..width, and only an empty (width, width) span may follow them: at most
// width + 2 entries between the sentinels, width + 6 in all.
constexpr uint32_t changeListCapacity(uint32_t width) {
    return width + 6 > CHANGE_LIST_CAPACITY ? width + 6 : CHANGE_LIST_CAPACITY;
}

// Writes the list of a row without colour-1 pixels.
inline void seedChangeList(int32_t* list) {
    list[0] = CHANGE_HEAD_SENTINEL;
    list[1] = CHANGE_END_SENTINEL;
    list[2] = CHANGE_END_SENTINEL;
    list[3] = CHANGE_END_SENTINEL;
}

}  // namespace velm::codec
