// Every write of a save and every read of a load failed in turn.
#include "filter_host.h"
#include "temp_files.h"
#include "kernel_control.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace velm::test;

namespace {

// Checks the harness's counters for the run just made, so it has to come before the next
// velmKernelReset(). The checks are EXPECTs: one bad fault position is reported under its label
// and the loops go on to the rest.
void expectClean(const std::string& what) {
    EXPECT_EQ(velmKernelLiveBlocks(), 0) << what;
    EXPECT_EQ(velmKernelOpenHandles(), 0) << what;
    EXPECT_EQ(velmKernelMisuse(), 0) << what;
}

// A clean save first counts the writes. The same save is then repeated with write 1, 2 and so on
// up to that count made to fail, so no position has to be known in advance.
TEST(FaultInjection, EveryWriteOfASaveShortAndFailed) {
    // Dense enough for several 32 KB buffers of code.
    const BilevelImage img = randomImage(1728, 300, 0.5, 1.5, 8);
    velmKernelReset();
    ASSERT_EQ(saveImage(img, tempPath("writes.velm")).result, 1);
    const int64_t writes = velmKernelCalls(VELM_KERNEL_WRITE);
    ASSERT_GE(writes, 4);
    for (int64_t n = 1; n <= writes; ++n) {
        // 17 stands for a short write: a positive count below what was asked must end the save
        // just as -1 and 0 do.
        for (int32_t result : {-1, 0, 17}) {
            velmKernelReset();
            velmKernelFaultWrite(n, result);
            startRecording();
            const SaveOutcome out = saveImage(img, tempPath("writes.velm"));
            const auto events = stopRecording();
            const std::string what = "write " + std::to_string(n) + " returning " + std::to_string(result);
            EXPECT_EQ(out.result, -5) << what;
            EXPECT_EQ(out.endCalls, 1) << what;
            EXPECT_EQ(events.back(), "end") << what;
            // The counter restarted with this run, so a total of n means the failed write was also
            // the last.
            EXPECT_EQ(velmKernelCalls(VELM_KERNEL_WRITE), n) << what << ": nothing written after a failure";
            expectClean(what);
        }
    }
    velmKernelReset();
}

TEST(FaultInjection, EveryReadOfALoadFailed) {
    const BilevelImage img = randomImage(300, 12, 0.4, 5, 9);
    const std::string path = tempPath("reads.velm");
    ASSERT_EQ(saveImage(img, path).result, 1);
    const ImageInfo info = describeFile(path).info;
    // With a buffer of 1 the failures fall between single bytes of data; with 32768 they fall on a
    // few large reads.
    for (uint32_t io : {1u, 7u, 32768u}) {
        velmKernelReset();
        LoadOptions options;
        options.ioBufferSize = io;
        ASSERT_EQ(loadFile(path, img.width, img.height, info, options).result, 1);
        const int64_t reads = velmKernelCalls(VELM_KERNEL_READ);
        for (int64_t n = 1; n <= reads; ++n) {
            for (int32_t result : {-1, 0}) {
                velmKernelReset();
                velmKernelFaultRead(n, result);
                const LoadOutcome out = loadFile(path, img.width, img.height, info, options);
                const std::string what = "io " + std::to_string(io) + ", read " + std::to_string(n);
                EXPECT_EQ(out.result, -7) << what;
                // Rows may have been delivered before the failure, but not all of them, and those
                // that were must match the source.
                EXPECT_LT(out.rowFlags.size(), img.height) << what;
                for (uint32_t y = 0; y < out.rowFlags.size(); ++y)
                    for (uint32_t x = 0; x < img.width; ++x) ASSERT_EQ(out.image.pixel(x, y), img.pixel(x, y)) << what;
                expectClean(what);
            }
        }
    }
    velmKernelReset();
}

TEST(FaultInjection, ReadsCutShortDeliverTheSameRows) {
    const BilevelImage img = randomImage(500, 40, 0.3, 7, 10);
    const std::string path = tempPath("cap.velm");
    ASSERT_EQ(saveImage(img, path).result, 1);
    const ImageInfo info = describeFile(path).info;
    for (uint32_t cap : {1u, 3u, 100u}) {
        velmKernelReset();
        velmKernelCapReads(cap);
        // The header reads want their whole count, so a cap below it fails
        // the load at once; the data reads take any count.
        const LoadOutcome out = loadFile(path, img.width, img.height, info);
        // 28 is the short header's length: caps 1 and 3 take this branch, and only 100 reaches the
        // pixel comparison.
        if (cap < 28) {
            EXPECT_EQ(out.result, -7);
        } else {
            EXPECT_EQ(out.result, 1);
            EXPECT_TRUE(samePixels(out.image, img));
        }
        expectClean("cap " + std::to_string(cap));
    }
    // Leaves no cap in force for tests that run later in this process.
    velmKernelReset();
}

}  // namespace
