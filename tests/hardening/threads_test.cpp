// Saves and loads of different files on many threads at once give what one
// thread gives.
#include "filter_host.h"
#include "temp_files.h"
#include "kernel_control.h"

#include <gtest/gtest.h>

#include <thread>

using namespace velm::test;

namespace {

// Each image is first saved on the main thread for reference bytes; then eight threads each save
// and reload their own image four times, comparing file and pixels.
TEST(Threads, ConcurrentSavesAndLoadsMatchOneThread) {
    constexpr int kThreads = 8;
    std::vector<BilevelImage> images;
    std::vector<std::vector<uint8_t>> expected;
    for (int t = 0; t < kThreads; ++t) {
        images.push_back(randomImage(200 + 37 * t, 40, 0.3, 6, 100 + t));
        const std::string path = tempPath("single.velm");
        ASSERT_EQ(saveImage(images.back(), path).result, 1);
        expected.push_back(readFile(path));
    }
    // One slot per thread, sized before any starts, so the threads write without a lock.
    std::vector<std::string> problems(kThreads);
    std::vector<std::thread> threads;
    // t is copied because the loop changes it while earlier threads run.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round) {
                const std::string path = tempPath("thread.velm");
                if (saveImage(images[t], path).result != 1) { problems[t] = "save failed"; return; }
                if (readFile(path) != expected[t]) { problems[t] = "bytes differ"; return; }
                const InfoOutcome info = describeFile(path);
                LoadOptions options;
                // From 1 byte for thread 0 to 701 for thread 7, so buffer boundaries fall
                // differently in each.
                options.ioBufferSize = 1 + 100 * t;
                const LoadOutcome out = loadFile(path, info.info.width, info.info.height, info.info, options);
                if (out.result != 1 || !samePixels(out.image, images[t])) { problems[t] = "rows differ"; return; }
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(problems[t], "") << "thread " << t;
    // Counted after the join, when no thread can still hold a block or handle.
    EXPECT_EQ(velmKernelLiveBlocks(), 0);
    EXPECT_EQ(velmKernelOpenHandles(), 0);
}

}  // namespace
