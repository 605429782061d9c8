/*
 * Exercises creation and release of the codec state on a kernel layer that counts allocations and
 * can make a chosen one fail. A successful run measures how many allocations there are; the
 * failure test then breaks each in turn and compares the live blocks with a baseline. Widths that
 * are too large must be refused before the first allocation.
 */
#include "codec_state.h"
#include "kernel_control.h"

#include <gtest/gtest.h>

using namespace velm::codec;

namespace {

// The drivers size the reference row from rowBytes: every pixel of the
// width must have its bit.
TEST(CodecState, RowBytesHoldEveryPixel) {
    const struct { uint32_t width; int32_t rowBytes; } cases[] = {{0, 0}, {1, 1}, {8, 1}, {9, 2}, {16, 2}, {17, 3}};
    for (const auto& c : cases) {
        CodecState* s = nullptr;
        ASSERT_EQ(createCodecState(&s, 7, c.width, 100), 1);
        EXPECT_EQ(s->rowBytes, c.rowBytes) << c.width;
        destroyCodecState(s);
    }
}

TEST(CodecState, EveryFailedAllocationReleasesAllAndNullsOut) {
    velmKernelReset();
    CodecState* s = nullptr;
    ASSERT_EQ(createCodecState(&s, 3, 100, 64), 1);
    const int64_t allocations = velmKernelCalls(VELM_KERNEL_ALLOC);
    destroyCodecState(s);
    // Four blocks for each of 83 models and two more make 334, so the loop below covers every
    // point of failure.
    ASSERT_EQ(allocations, 2 + 83 * 4);

    const int64_t live = velmKernelLiveBlocks();
    for (int64_t n = 1; n <= allocations; ++n) {
        velmKernelReset();
        velmKernelFailAlloc(n);
        // Starts as a non-null value so that the null written on failure can be told from an
        // untouched pointer.
        CodecState* out = reinterpret_cast<CodecState*>(1);
        EXPECT_EQ(createCodecState(&out, 3, 100, 64), -1) << "allocation " << n;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(velmKernelLiveBlocks(), live) << "allocation " << n;
        EXPECT_EQ(velmKernelMisuse(), 0) << "allocation " << n;
        // Everything allocated before the failure is freed, nothing more.
        EXPECT_EQ(velmKernelCalls(VELM_KERNEL_FREE), n - 1) << "allocation " << n;
    }
    velmKernelReset();
}

TEST(CodecState, RefusesWidthsTheArithmeticCannotCarry) {
    velmKernelReset();
    for (uint32_t width : {CODEC_MAX_WIDTH + 1, 0x7FFFFFFCu, 0xFFFFFFFFu}) {
        CodecState* s = reinterpret_cast<CodecState*>(1);
        EXPECT_EQ(createCodecState(&s, 3, width, 64), -1);
        EXPECT_EQ(s, nullptr);
    }
    EXPECT_EQ(velmKernelCalls(VELM_KERNEL_ALLOC), 0);
}

}  // namespace
