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

// A block of at least `bytes` (0 counts as 1), or null. The caller holds the
// kernel's lock.
void* takeBlock(SmallBlocks& blocks, size_t bytes);
// Returns a block from takeBlock. The caller holds the kernel's lock.
void giveBlock(SmallBlocks& blocks, void* block);

}  // namespace velm::kernel
