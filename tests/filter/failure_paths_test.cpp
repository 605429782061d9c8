/*
 * Runs saves and loads that are made to fail, by kernel faults, callbacks that stop, cut files or
 * impossible widths, and checks the result code, the order of events and what is still held. A run
 * resets the simulated kernel, plants at most one fault, records events around a single save or
 * load, then reads the kernel's counters. The reset has to come first, since faults and counters
 * live in state shared by the whole process. Two tests first count the allocations of a good run,
 * then fail them one by one.
 */
#include "codec_harness.h"
#include "filter_host.h"
#include "temp_files.h"
#include "kernel_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace velm::test;

namespace {

using Bytes = std::vector<uint8_t>;
using Events = std::vector<std::string>;

// The fixture only resets around a test. One test makes many runs, so each run calls expectClean
// itself and a leak is reported with the name of the case that caused it.
class Failures : public ::testing::Test {
protected:
    void SetUp() override { velmKernelReset(); }
    void TearDown() override { velmKernelReset(); }

    // Nothing held afterwards, and no kernel misuse along the way.
    static void expectClean(const std::string& what) {
        EXPECT_EQ(velmKernelLiveBlocks(), 0) << what;
        EXPECT_EQ(velmKernelOpenHandles(), 0) << what;
        EXPECT_EQ(velmKernelMisuse(), 0) << what;
    }
    // The end callback came once, right after the close, and last.
    static void expectEndAfterClose(const Events& e, const std::string& what) {
        EXPECT_EQ(std::count(e.begin(), e.end(), "end"), 1) << what;
        // Guards the index below: with fewer than two events, size() - 2 would wrap to a huge
        // value. A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_GE(e.size(), 2u) << what;
        // Callers pass the unfiltered events, so nothing recorded may stand between the close and
        // the end callback.
        EXPECT_EQ(e[e.size() - 2], "close") << what;
        EXPECT_EQ(e.back(), "end") << what;
    }
};

// Keeps order and repeats, so two writes stay two entries. The comparison is by content, because x
// is a std::string.
Events filtered(const Events& e, std::initializer_list<const char*> keep) {
    Events out;
    for (const auto& x : e)
        if (std::find_if(keep.begin(), keep.end(), [&](const char* k) { return x == k; }) != keep.end()) out.push_back(x);
    return out;
}

// Each row gives a fault and the exact sequence of calls it must lead to. For the small image
// write 1 is the 28-byte header and write 2 the flush of the coded rows, so the fault (1, 27)
// falls one byte short of a whole header.
TEST_F(Failures, SaveFailuresReleaseCloseAndEndInOrder) {
    const BilevelImage small = randomImage(100, 10, 0.4, 4, 1);
    const BilevelImage big = randomImage(1728, 400, 0.5, 2, 2);  // more than one 32 KB buffer of code
    const struct Case {
        const char* name;
        const BilevelImage* img;
        std::function<void(SaveOptions&)> options;
        std::function<void()> plan;
        int32_t result;
        Events calls;  // open, begin, write, close, end as they must come
    } cases[] = {
        {"bits per pixel 8", &small, [](SaveOptions& o) { o.bitsPerPixel = 8; }, [] {}, -27, {}},
        {"begin returns 0", &small, [](SaveOptions& o) { o.beginResult = 0; }, [] {}, 0, {"open", "begin", "close", "end"}},
        {"begin returns 2", &small, [](SaveOptions& o) { o.beginResult = 2; }, [] {}, 2, {"open", "begin", "close", "end"}},
        {"header write short", &small, [](SaveOptions&) {}, [] { velmKernelFaultWrite(1, 27); }, -5,
         {"open", "begin", "write", "close", "end"}},
        {"codec state", &small, [](SaveOptions&) {}, [] { velmKernelFailAlloc(1); }, -1,
         {"open", "begin", "write", "close", "end"}},
        {"reference row", &small, [](SaveOptions&) {}, [] { velmKernelFailAlloc(2 + 83 * 4 + 1); }, -1,
         {"open", "begin", "write", "close", "end"}},
        {"row callback -3 at row 5", &small, [](SaveOptions& o) { o.failRowAt = 5; }, [] {}, -3,
         {"open", "begin", "write", "close", "end"}},
        {"row callback 0 at row 0", &small, [](SaveOptions& o) { o.failRowAt = 0; o.rowResult = 0; }, [] {}, 0,
         {"open", "begin", "write", "close", "end"}},
        {"write during rows", &big, [](SaveOptions&) {}, [] { velmKernelFaultWrite(2, -1); }, -5,
         {"open", "begin", "write", "write", "close", "end"}},
        {"flush write", &small, [](SaveOptions&) {}, [] { velmKernelFaultWrite(2, 3); }, -5,
         {"open", "begin", "write", "write", "close", "end"}},
        {"success", &small, [](SaveOptions&) {}, [] {}, 1, {"open", "begin", "write", "write", "close", "end"}},
    };
    for (const Case& c : cases) {
        // Clears the previous case's fault and counts, so it must come before the plan is set.
        velmKernelReset();
        SaveOptions options;
        c.options(options);
        c.plan();
        const std::string path = tempPath("save.velm");
        startRecording();
        const SaveOutcome out = saveImage(*c.img, path, options);
        const Events events = stopRecording();
        EXPECT_EQ(out.result, c.result) << c.name;
        EXPECT_EQ(filtered(events, {"open", "begin", "write", "close", "end"}), c.calls) << c.name;
        // With 8 bits per pixel the save is refused before the open, so there is no close or end
        // to look for.
        if (!c.calls.empty()) expectEndAfterClose(events, c.name);
        expectClean(c.name);
        if (c.result == -3) {
            // The row that fails has been asked for too: stopping at row 5 gives six fetches, 0 to
            // 5.
            EXPECT_EQ(out.rowsFetched, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5})) << c.name;
            EXPECT_EQ(readFile(path).size(), 28u) << "coded data still buffered is not written";
        }
        // Two cases end with 0, and beginResult tells them apart. When begin itself stops the
        // save, the file has been created but the header is not yet written, so it is empty.
        if (c.result == 0 && options.beginResult == 0) {
            EXPECT_EQ(readFile(path).size(), 0u) << c.name;
        }
    }

    // A file that cannot be created: no callback at all.
    velmKernelReset();
    startRecording();
    const SaveOutcome out = saveImage(small, "/nonexistent-dir/x.velm");
    EXPECT_EQ(out.result, -14);
    // Compared unfiltered, so the failed open must be the only event of any kind.
    EXPECT_EQ(stopRecording(), Events{"open"});
}

TEST_F(Failures, UserDataTakesWhatTheBeginCallbackLeft) {
    const BilevelImage img = randomImage(16, 2, 0.5, 2, 3);
    // The begin callback gets 11 and leaves 77. That value has to survive both a completed save
    // (1) and one that begin stops (0).
    for (int32_t beginResult : {1, 0}) {
        SaveOptions options;
        options.userData = 11;
        options.beginUserData = 77;
        options.beginResult = beginResult;
        const SaveOutcome out = saveImage(img, tempPath("ud.velm"), options);
        EXPECT_EQ(out.userDataAfter, 77u) << beginResult;  // not the end callback's 0xDEAD
        EXPECT_TRUE(out.endSawContext);
    }
}

TEST_F(Failures, EveryAllocationOfASaveFailedInTurn) {
    const BilevelImage img = randomImage(300, 12, 0.4, 5, 4);
    ASSERT_EQ(saveImage(img, tempPath("count.velm")).result, 1);
    const int64_t allocations = velmKernelCalls(VELM_KERNEL_ALLOC);
    // Keeps the loop from passing with nothing to do, should the count ever come back as zero or
    // far too low.
    ASSERT_GT(allocations, 300);
    for (int64_t n = 1; n <= allocations; ++n) {
        velmKernelReset();
        velmKernelFailAlloc(n);
        startRecording();
        const SaveOutcome out = saveImage(img, tempPath("alloc.velm"));
        const Events events = stopRecording();
        // ASSERT stops at the first wrong result instead of repeating it for hundreds of
        // allocations.
        ASSERT_EQ(out.result, -1) << "allocation " << n;
        expectEndAfterClose(events, "allocation " + std::to_string(n));
        expectClean("allocation " + std::to_string(n));
    }
}

// 0x5A5A5A5A is the filler expected in bitmap fields the load has not written. A failure before
// the first row must leave it there, and a load that reaches the rows must have replaced it.
TEST_F(Failures, LoadFailuresLeaveNothingAndTheBitmapAsItWas) {
    const BilevelImage img = randomImage(500, 30, 0.4, 6, 5);
    const std::string good = tempPath("good.velm");
    ASSERT_EQ(saveImage(img, good).result, 1);
    const Bytes file = readFile(good);
    // Taken from the undamaged file and used for all cases, so a failure comes from the load and
    // not from describing a damaged file.
    const ImageInfo info = describeFile(good).info;
    auto variant = [](const Bytes& bytes) { const std::string p = tempPath("variant.velm"); writeFile(p, bytes); return p; };
    const std::string cut = variant(Bytes(file.begin(), file.begin() + static_cast<long>(file.size() / 2)));

    const struct Case {
        const char* name;
        std::string path;
        std::function<void()> plan;
        LoadOptions options;
        int32_t result;
        bool rowsDelivered;
    } cases[] = {
        {"missing file", tempPath("missing.velm"), [] {}, {}, -10, false},
        {"27-byte header", variant(Bytes(file.begin(), file.begin() + 27)), [] {}, {}, -7, false},
        {"header only", variant(Bytes(file.begin(), file.begin() + 28)), [] {}, {}, -7, false},
        {"two data bytes", variant(Bytes(file.begin(), file.begin() + 30)), [] {}, {}, -7, false},
        {"codec state", good, [] { velmKernelFailAlloc(1); }, {}, -1, false},
        {"first change list", good, [] { velmKernelFailAlloc(2 + 83 * 4 + 1); }, {}, -1, false},
        {"second change list", good, [] { velmKernelFailAlloc(2 + 83 * 4 + 2); }, {}, -1, false},
        {"row buffer", good, [] { velmKernelFailAlloc(2 + 83 * 4 + 3); }, {}, -1, false},
        {"header read fails", good, [] { velmKernelFaultRead(1, -1); }, {}, -7, false},
        {"data read fails", good, [] { velmKernelFaultRead(2, -1); }, {}, -7, false},
        {"data cut short", cut, [] {}, {}, -7, true},
        {"row callback 0 at row 0", good, [] {}, {32768, 0, 0}, 0, true},
        {"row callback 2 at row 7", good, [] {}, {32768, 7, 2}, 2, true},
        {"success", good, [] {}, {}, 1, true},
    };
    for (const Case& c : cases) {
        velmKernelReset();
        c.plan();
        startRecording();
        const LoadOutcome out = loadFile(c.path, img.width, img.height, info, c.options);
        const Events events = stopRecording();
        EXPECT_EQ(out.result, c.result) << c.name;
        expectClean(c.name);
        // One close for each successful open; only the missing file (-10) has nothing to close.
        EXPECT_EQ(std::count(events.begin(), events.end(), "close"), c.result == -10 ? 0 : 1) << c.name;
        if (!c.rowsDelivered) {
            EXPECT_TRUE(out.rowFlags.empty()) << c.name;
            // Resolution, orientation and palette are set only once the allocations and the first
            // data read have succeeded.
            EXPECT_EQ(out.bitmap.xResolution, 0x5A5A5A5A) << c.name;
            EXPECT_EQ(out.bitmap.orientation, 0x5A5A5A5A) << c.name;
            EXPECT_EQ(std::count(events.begin(), events.end(), "palette"), 0) << c.name;
            continue;
        }
        EXPECT_EQ(out.bitmap.xResolution, 300) << c.name;
        // Rows that were delivered are exact; after a failure no more come.
        const size_t expectedRows = c.options.failRowAt >= 0 ? static_cast<size_t>(c.options.failRowAt) + 1
                                  : c.result == 1 ? img.height : out.rowFlags.size();
        // The row whose callback stops the load counts as delivered, so stopping at row 7 gives 8
        // rows. Success gives all 30. For the cut file the number is not fixed, so this line
        // accepts it and the check on -7 below requires fewer than 30.
        EXPECT_EQ(out.rowFlags.size(), expectedRows) << c.name;
        for (uint32_t y = 0; y < out.rowFlags.size(); ++y)
            for (uint32_t x = 0; x < img.width; ++x) ASSERT_EQ(out.image.pixel(x, y), img.pixel(x, y)) << c.name;
        if (c.result == -7) {
            EXPECT_LT(out.rowFlags.size(), img.height);
        }
    }

    // No file name: nothing is opened.
    velmKernelReset();
    BitmapDesc bitmap{img.width, img.height, 0, 0, 0, 0};
    ImageInfo infoCopy = info;
    LoadRequest request{nullptr, &bitmap, nullptr, 0, 32768, &infoCopy};
    EXPECT_EQ(fltLoad(&request), -8);
    EXPECT_EQ(velmKernelCalls(VELM_KERNEL_OPEN), 0);
}

TEST_F(Failures, EveryAllocationOfALoadFailedInTurn) {
    const BilevelImage img = randomImage(300, 12, 0.4, 5, 6);
    const std::string path = tempPath("loadalloc.velm");
    ASSERT_EQ(saveImage(img, path).result, 1);
    const ImageInfo info = describeFile(path).info;
    // Without this reset the count would include the allocations of the save and of describeFile.
    velmKernelReset();
    ASSERT_EQ(loadFile(path, img.width, img.height, info).result, 1);
    const int64_t allocations = velmKernelCalls(VELM_KERNEL_ALLOC);
    // The total is 337, so the load cases above that fail allocations 335, 336 and 337 hit the
    // last three. If the load's allocations change, those plans must change with this number.
    ASSERT_EQ(allocations, 2 + 83 * 4 + 3);
    for (int64_t n = 1; n <= allocations; ++n) {
        velmKernelReset();
        velmKernelFailAlloc(n);
        const LoadOutcome out = loadFile(path, img.width, img.height, info);
        ASSERT_EQ(out.result, -1) << "allocation " << n;
        EXPECT_TRUE(out.rowFlags.empty());
        // Holds even for n = 337, so the bitmap is not touched until the last allocation has
        // succeeded.
        EXPECT_EQ(out.bitmap.yResolution, 0x5A5A5A5A);
        expectClean("allocation " + std::to_string(n));
    }
}

// Such widths give the out-of-memory code without a single allocation being tried.
TEST_F(Failures, WidthsBeyondTheCodecAreRefusedBeforeAllocating) {
    const std::string path = tempPath("wide.velm");
    ASSERT_EQ(saveImage(randomImage(8, 1, 0.5, 2, 7), path).result, 1);
    const ImageInfo info = describeFile(path).info;
    for (uint32_t width : {0x10000000u, 0x7FFFFFFCu, 0xFFFFFFFFu}) {
        velmKernelReset();
        // The file is a valid 8 x 1 image; the huge width reaches the load through the bitmap
        // alone.
        BitmapDesc bitmap{width, 1, 0, 0, 0, 0};
        ImageInfo infoCopy = info;
        // The request holds only a pointer into this string, so the string must live until fltLoad
        // returns.
        const std::u16string name = utf16(path);
        LoadRequest request{name.c_str(), &bitmap, nullptr, 0, 32768, &infoCopy};
        EXPECT_EQ(fltLoad(&request), -1) << width;
        EXPECT_EQ(velmKernelCalls(VELM_KERNEL_ALLOC), 0) << width;
        expectClean("load width " + std::to_string(width));

        velmKernelReset();
        // Only the dimensions are set and no pixels are stored, which works because the save is
        // refused before it needs a row.
        BilevelImage img;
        img.width = width;
        img.height = 1;
        startRecording();
        const SaveOutcome saved = saveImage(img, tempPath("wide-save.velm"));
        const Events events = stopRecording();
        EXPECT_EQ(saved.result, -1) << width;
        EXPECT_EQ(velmKernelCalls(VELM_KERNEL_ALLOC), 0) << width;
        // Unlike a wrong bit depth, a width that is too large is refused after the open, so close
        // and end must still follow.
        expectEndAfterClose(events, "save width " + std::to_string(width));
        expectClean("save width " + std::to_string(width));
    }
}

}  // namespace
