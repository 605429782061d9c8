// Freed small blocks kept by the kernel for the next request of their size
// class. A file's codec asks for a few hundred blocks of a few dozen bytes
// and gives them all back at the end; the C allocator's per-thread cache
// holds only a handful of each size, so without this every file paid the
// allocator's slow path hundreds of times. Each block carries its class in a
// 16-byte header in front of it. A few larger blocks (a file's I/O buffer,
// its change lists and row buffers) are kept too: freeing them would let the
// C allocator give the top of its heap back to the system, and the next file
// would fault the same pages in again. Sanitizer builds hand every request to the
// C allocator directly, so that its checks see each block on its own.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELM_KEEP_SMALL_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VELM_KEEP_SMALL_BLOCKS 0
#endif
#endif
#ifndef VELM_KEEP_SMALL_BLOCKS
#define VELM_KEEP_SMALL_BLOCKS 1
#endif

namespace velm::kernel {

constexpr size_t SMALL_BLOCK_GRAIN = 16;
constexpr size_t SMALL_BLOCK_LIMIT = 512;  // largest size kept for reuse
constexpr size_t SMALL_BLOCK_CLASSES = SMALL_BLOCK_LIMIT / SMALL_BLOCK_GRAIN;
constexpr uint32_t SMALL_BLOCKS_KEPT = 4096;  // per class, at most
constexpr uint32_t LARGE_BLOCKS_KEPT = 8;
constexpr size_t LARGE_BLOCK_BYTES_KEPT = size_t(4) << 20;  // in all, at most

struct SmallBlocks {
    void* free[SMALL_BLOCK_CLASSES + 1] = {};  // class c holds blocks of c x 16 bytes
    uint32_t kept[SMALL_BLOCK_CLASSES + 1] = {};
    void* large[LARGE_BLOCKS_KEPT] = {};  // null where none waits
    size_t largeBytes = 0;                // the sizes of the blocks in `large`
};

// The header in front of every block: the class of a small block, or for a
// larger one its size in bytes (above SMALL_BLOCK_LIMIT, so never a class);
// then, while a small block waits for reuse, the next waiting block of its
// class. 16 bytes keep the block at the allocator's alignment.
struct BlockHeader {
    size_t sizeClass;
    void* next;
};
constexpr size_t BLOCK_HEADER_BYTES = 16;
static_assert(sizeof(BlockHeader) <= BLOCK_HEADER_BYTES);

inline BlockHeader* headerOf(void* block) {
    return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(block) - BLOCK_HEADER_BYTES);
}

// The paths beyond the free lists: the C allocator and the larger blocks.
// takeBlockSlow is given at least 1 byte.
void* takeBlockSlow(SmallBlocks& blocks, size_t bytes);
void giveBlockSlow(SmallBlocks& blocks, void* block);

// A block of at least `bytes` (0 counts as 1), or null. The caller holds the
// kernel's lock. Inline: a file's codec takes a few hundred small blocks,
// nearly all of them from a free list.
inline void* takeBlock(SmallBlocks& blocks, size_t bytes) {
    if (bytes == 0) bytes = 1;
#if VELM_KEEP_SMALL_BLOCKS
    if (bytes <= SMALL_BLOCK_LIMIT) {
        const size_t c = (bytes + SMALL_BLOCK_GRAIN - 1) / SMALL_BLOCK_GRAIN;
        if (void* block = blocks.free[c]) {
            blocks.free[c] = headerOf(block)->next;
            --blocks.kept[c];
            return block;
        }
    }
#endif
    return takeBlockSlow(blocks, bytes);
}

// Returns a block from takeBlock. The caller holds the kernel's lock.
inline void giveBlock(SmallBlocks& blocks, void* block) {
#if VELM_KEEP_SMALL_BLOCKS
    BlockHeader* const h = headerOf(block);
    const size_t c = h->sizeClass;
    if (c <= SMALL_BLOCK_CLASSES && blocks.kept[c] < SMALL_BLOCKS_KEPT) {
        h->next = blocks.free[c];
        blocks.free[c] = block;
        ++blocks.kept[c];
        return;
    }
#endif
    giveBlockSlow(blocks, block);
}

}  // namespace velm::kernel
