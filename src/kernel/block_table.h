// The kernel's set of live blocks: an open-addressing hash table of
// pointers, so that recording a block costs no allocation of its own and a
// free can be checked without touching the freed memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velm::kernel {

class BlockTable {
public:
    BlockTable() : slots_(1024, EMPTY) {}

    void insert(void* block) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        const uintptr_t key = reinterpret_cast<uintptr_t>(block);
        size_t i = slotOf(key);
        while (slots_[i] != EMPTY && slots_[i] != GONE) i = (i + 1) & (slots_.size() - 1);
        if (slots_[i] == EMPTY) ++used_;
        slots_[i] = key;
        ++live_;
    }

    // True, and the block forgotten, when it is live.
    bool erase(void* block) {
        const uintptr_t key = reinterpret_cast<uintptr_t>(block);
        for (size_t i = slotOf(key); slots_[i] != EMPTY; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == key) {
                slots_[i] = GONE;
                --live_;
                return true;
            }
        }
        return false;
    }

    size_t size() const { return live_; }

private:
    static constexpr uintptr_t EMPTY = 0;
    static constexpr uintptr_t GONE = 1;  // no block lives at address 1

    size_t slotOf(uintptr_t key) const {
        uint64_t h = static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h >> 20) & (slots_.size() - 1);
    }

    void grow() {
        std::vector<uintptr_t> old;
        old.swap(slots_);
        // Room for the live blocks at a quarter full; tombstones are dropped.
        size_t size = 1024;
        while (size < live_ * 4) size *= 2;
        slots_.assign(size, EMPTY);
        used_ = 0;
        live_ = 0;
        for (uintptr_t key : old)
            if (key != EMPTY && key != GONE) insert(reinterpret_cast<void*>(key));
    }

    std::vector<uintptr_t> slots_;
    size_t used_ = 0;  // slots that are not EMPTY
    size_t live_ = 0;
};

}  // namespace velm::kernel
