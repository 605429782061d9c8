/*
 * Serves block requests that the inline free lists in the header could not, and takes back blocks
 * those lists have no room for. Both directions rely on the header in front of a block: taking
 * writes its class or size there, and giving back reads it to choose between the larger-block
 * slots and the C allocator. The slots and their byte total are shared state, changed together.
 */
#include "small_blocks.h"

#include <cstdlib>
#include <cstring>

namespace velm::kernel {

#if VELM_KEEP_SMALL_BLOCKS

namespace {

constexpr size_t HEADER = BLOCK_HEADER_BYTES;

bool isSmallClass(size_t sizeClass) { return sizeClass <= SMALL_BLOCK_CLASSES; }

}  // namespace

void* takeBlockSlow(SmallBlocks& blocks, size_t bytes) {
    if (bytes <= SMALL_BLOCK_LIMIT) {  // none of its class waits
        // Rounds up to whole grains: 20 bytes give class 2, a 32-byte block that later serves any
        // request of 17 to 32 bytes.
        const size_t c = (bytes + SMALL_BLOCK_GRAIN - 1) / SMALL_BLOCK_GRAIN;
        auto* raw = static_cast<unsigned char*>(std::malloc(HEADER + c * SMALL_BLOCK_GRAIN));
        if (!raw) return nullptr;
        reinterpret_cast<BlockHeader*>(raw)->sizeClass = c;
        return raw + HEADER;
    }
    // The smallest kept block that fits and wastes at most half of itself.
    uint32_t best = LARGE_BLOCKS_KEPT;
    size_t bestSize = 0;
    for (uint32_t i = 0; i < LARGE_BLOCKS_KEPT; ++i) {
        if (!blocks.large[i]) continue;
        const size_t size = headerOf(blocks.large[i])->sizeClass;
        // For a request of 3000 bytes a kept block of 3000 to 6001 qualifies; one of 6002 does
        // not, as its half is 3001.
        if (size >= bytes && size / 2 <= bytes && (best == LARGE_BLOCKS_KEPT || size < bestSize)) {
            best = i;
            bestSize = size;
        }
    }
    if (best != LARGE_BLOCKS_KEPT) {
        void* const block = blocks.large[best];
        blocks.large[best] = nullptr;
        blocks.largeBytes -= bestSize;
        return block;
    }
    // Without this the sum would wrap and malloc would return a block far too small.
    if (bytes > SIZE_MAX - HEADER) return nullptr;
    auto* raw = static_cast<unsigned char*>(std::malloc(HEADER + bytes));
    if (!raw) return nullptr;
    reinterpret_cast<BlockHeader*>(raw)->sizeClass = bytes;
    return raw + HEADER;
}

void giveBlockSlow(SmallBlocks& blocks, void* block) {
    BlockHeader* const h = headerOf(block);
    const size_t c = h->sizeClass;
    // A small block comes here only when its class holds all it keeps.
    if (!isSmallClass(c) && c <= LARGE_BLOCK_BYTES_KEPT - blocks.largeBytes) {
        for (uint32_t i = 0; i < LARGE_BLOCKS_KEPT; ++i) {
            if (blocks.large[i]) continue;
            blocks.large[i] = block;
            blocks.largeBytes += c;
            return;
        }
    }
    // malloc's own pointer is the header, not the block the caller held.
    std::free(h);
}

#else

void* takeBlockSlow(SmallBlocks&, size_t bytes) { return std::malloc(bytes); }

void giveBlockSlow(SmallBlocks&, void* block) { std::free(block); }

#endif

}  // namespace velm::kernel
