// fltCheck, the load with a report: the same load as fltLoad on every path
// (rows, result, bitmap, what is freed and closed), plus what ended it and
// where the stream's flush put its end.
#include "codec_harness.h"
#include "filter_host.h"
#include "temp_files.h"
#include "velm/kernel_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace velm::test;

namespace {

using Bytes = std::vector<uint8_t>;
using Events = std::vector<std::string>;

// The macro must expand to a string literal, since it is joined to the next literal at compile
// time. The closing slash lets a bare file name be appended.
const std::string CASES = VELM_SOURCE_DIR "/tests/cases/";

// Writes an altered copy of a file and hands back its path, so that a case table can build its
// input in place. A table's files are all written before its first case runs, so names within one
// table must differ.
std::string variant(const Bytes& bytes, const std::string& name) {
    const std::string p = tempPath(name);
    writeFile(p, bytes);
    return p;
}

// What one load gave, with the kernel's counters copied out before the closing reset in load().
struct LoadRun {
    LoadOutcome out;
    Events events;
    int64_t live, open, misuse;
};

// Runs one load from a fresh kernel state. The plan sets its faults after the first reset and
// before recording starts, so a fault numbered 1 is meant for this load's own first call. The
// counters have to be read before the second reset, which keeps a fault that never fired from
// reaching the next load.
LoadRun load(const std::string& path, const ImageInfo& info, const std::function<void()>& plan, LoadOptions options,
         bool throughCheck) {
    velmKernelReset();
    plan();
    options.throughCheck = throughCheck;
    startRecording();
    LoadRun r;
    r.out = loadFile(path, info.width, info.height, info, options);
    r.events = stopRecording();
    r.live = velmKernelLiveBlocks();
    r.open = velmKernelOpenHandles();
    r.misuse = velmKernelMisuse();
    velmKernelReset();
    return r;
}

// Everything a host sees of the two loads is the same; the check may add one
// seek (where the stream stands) after the rows.
void expectSameLoad(const LoadRun& a, const LoadRun& b, const std::string& what) {
    EXPECT_EQ(a.out.result, b.out.result) << what;
    EXPECT_EQ(a.out.rowFlags, b.out.rowFlags) << what;
    EXPECT_EQ(a.out.image.bits, b.out.image.bits) << what;
    EXPECT_EQ(a.out.bitmap.orientation, b.out.bitmap.orientation) << what;
    EXPECT_EQ(a.out.bitmap.xResolution, b.out.bitmap.xResolution) << what;
    EXPECT_EQ(a.out.bitmap.yResolution, b.out.bitmap.yResolution) << what;
    EXPECT_EQ(std::memcmp(a.out.palette, b.out.palette, sizeof a.out.palette), 0) << what;
    Events withoutSeeks = b.events;
    // The difference is signed, so a check with fewer seeks than the load gives a negative number
    // and fails below instead of wrapping round.
    const auto extra = std::count(b.events.begin(), b.events.end(), "seek") -
                       std::count(a.events.begin(), a.events.end(), "seek");
    EXPECT_TRUE(extra == 0 || extra == 1) << what;
    if (extra == 1) {
        // The extra seek is taken to be the last one. A reverse iterator's base() lies one element
        // further on, hence the std::next: in {a, seek, b, seek, c} the search stops at index 3,
        // last.base() is index 4 and std::next(last).base() is index 3, the element to erase. With
        // one extra seek counted, the search cannot come back empty.
        const auto last = std::find(withoutSeeks.rbegin(), withoutSeeks.rend(), "seek");
        withoutSeeks.erase(std::next(last).base());
    }
    EXPECT_EQ(a.events, withoutSeeks) << what;
    // Failed loads are held to this as well: whatever ended them, no block or handle may be left
    // over.
    for (const LoadRun* r : {&a, &b}) {
        EXPECT_EQ(r->live, 0) << what;
        EXPECT_EQ(r->open, 0) << what;
        EXPECT_EQ(r->misuse, 0) << what;
    }
}

TEST(CheckEntry, LoadsExactlyAsTheLoadDoesOnEveryPath) {
    const BilevelImage img = randomImage(500, 30, 0.4, 6, 5);
    const std::string good = tempPath("good.velm");
    ASSERT_EQ(saveImage(img, good).result, 1);
    const Bytes file = readFile(good);
    // Taken from the good file and used for every case, because the missing and shortened files
    // cannot all supply a header of their own.
    const ImageInfo info = describeFile(good).info;
    const std::string cut = variant(Bytes(file.begin(), file.begin() + static_cast<long>(file.size() / 2)), "cut.velm");
    Bytes tail = file;
    if (!tail.empty()) tail.back() |= 1;
    const struct Case {
        const char* name;
        std::string path;
        std::function<void()> plan;
        LoadOptions options;
    } cases[] = {
        {"missing file", tempPath("missing.velm"), [] {}, {}},
        {"27-byte header", variant(Bytes(file.begin(), file.begin() + 27), "h27.velm"), [] {}, {}},
        {"header only", variant(Bytes(file.begin(), file.begin() + 28), "h28.velm"), [] {}, {}},
        {"header read fails", good, [] { velmKernelFaultRead(1, -1); }, {}},
        {"data read fails", good, [] { velmKernelFaultRead(2, -1); }, {}},
        {"data cut short", cut, [] {}, {}},
        {"a set bit behind the code", variant(tail, "tail.velm"), [] {}, {}},
        {"row callback 2 at row 7", good, [] {}, {32768, 7, 2}},
        {"reads of one byte", good, [] {}, {1}},
        {"success", good, [] {}, {}},
    };
    // C++ leaves open which of the two loads runs first. Either order works because load() resets
    // the kernel at both ends.
    for (const Case& c : cases) expectSameLoad(load(c.path, info, c.plan, c.options, false),
                                               load(c.path, info, c.plan, c.options, true), c.name);
    velmKernelReset();
    // Called directly and not through load(), whose closing reset would come before the allocation
    // count could be read.
    loadFile(good, info.width, info.height, info);
    const int64_t allocations = velmKernelCalls(VELM_KERNEL_ALLOC);
    // Keeps the loop below from passing without having tried anything.
    ASSERT_GT(allocations, 3);
    // Fails the first allocation, then the second, up to the last one a plain load makes, so each
    // point where memory can run out is compared.
    for (int64_t n = 1; n <= allocations; ++n) {
        const auto plan = [n] { velmKernelFailAlloc(n); };
        expectSameLoad(load(good, info, plan, {}, false), load(good, info, plan, {}, true),
                       "allocation " + std::to_string(n));
    }
}

TEST(CheckEntry, NamesWhatEndedTheLoadAndWhereTheStreamEnds) {
    const BilevelImage img = randomImage(300, 40, 0.3, 8, 9);
    const std::string good = tempPath("named.velm");
    ASSERT_EQ(saveImage(img, good).result, 1);
    const Bytes file = readFile(good);
    // The coded data is what follows the 28-byte header.
    const uint64_t stream = file.size() - 28;
    Bytes tail = file;
    if (!tail.empty()) tail.back() |= 1;
    Bytes trailing = file;
    // The expected stream length stays that of the unpadded file, which shows that the reported
    // end comes from decoding and not from the file's size.
    trailing.insert(trailing.end(), 3, 0);
    const struct Case {
        const char* name;
        std::string path;
        std::function<void()> plan;
        int32_t result;
        uint32_t damage;
        int64_t row;             // -1: not looked at
        uint64_t streamBytes;    // 0: none reported
    } cases[] = {
        {"sound", good, [] {}, 1, FLT_DAMAGE_NONE, -1, stream},
        {"three bytes behind the stream", variant(trailing, "trailing.velm"), [] {}, 1, FLT_DAMAGE_NONE, -1, stream},
        {"no coded data", variant(Bytes(file.begin(), file.begin() + 29), "h29.velm"), [] {}, -7, FLT_DAMAGE_NO_DATA, 0, 0},
        {"cut in the middle", variant(Bytes(file.begin(), file.begin() + 28 + static_cast<long>(stream / 2)), "half.velm"),
         [] {}, -7, FLT_DAMAGE_ENDS_EARLY, -1, 0},
        {"a set bit behind the code", variant(tail, "tail.velm"), [] {}, -7, FLT_DAMAGE_TAIL_NOT_CLEAR, 39, stream},
        {"header read fails: not damage", good, [] { velmKernelFaultRead(1, -1); }, -7, FLT_DAMAGE_NONE, -1, 0},
        {"out of memory: not damage", good, [] { velmKernelFailAlloc(1); }, -1, FLT_DAMAGE_NONE, -1, 0},
    };
    for (const Case& c : cases) {
        // Read from each case's own file, which works here because even the shortest one, at 29
        // bytes, holds the whole header.
        const ImageInfo info = describeFile(c.path).info;
        const LoadRun r = load(c.path, info, c.plan, {}, true);
        EXPECT_EQ(r.out.result, c.result) << c.name;
        EXPECT_EQ(r.out.damage, c.damage) << c.name;
        if (c.row >= 0) {
            EXPECT_EQ(r.out.damageRow, uint32_t(c.row)) << c.name;
        }
        // The row a cut falls in depends on the coded image, so it is checked against the rows
        // delivered: with rows 0 to 16 delivered, the count is 17 and so is the damaged row.
        if (c.damage == FLT_DAMAGE_ENDS_EARLY) {
            // The damaged row is the one after the last delivered.
            EXPECT_EQ(r.out.damageRow, r.out.rowFlags.size()) << c.name;
        }
        EXPECT_EQ(r.out.streamBytes, c.streamBytes) << c.name;
    }

    // Each way a row shows damage, named for the row it showed in: the
    // shared cases' pages, whose rows the cases table gives.
    const struct Kind {
        const char* file;
        uint32_t damage;
        uint32_t row;
    } kinds[] = {
        {"flip-backwards.velm", FLT_DAMAGE_VERTICAL_BACKWARDS, 29},
        {"flip-overrun.velm", FLT_DAMAGE_ROW_OVERRUN, 30},
        {"flip-run.velm", FLT_DAMAGE_RUN_CLIPPED, 29},
        {"flip-span.velm", FLT_DAMAGE_SPAN_DROPPED, 40},
        {"ff.velm", FLT_DAMAGE_NO_PROGRESS, 0},
    };
    // The row number serves twice, as the damaged row and as the count of rows delivered before
    // it. Damage in row 29 means rows 0 to 28 reached the callback and row 29 did not; damage in
    // row 0 means none did.
    for (const Kind& k : kinds) {
        const ImageInfo info = describeFile(CASES + k.file).info;
        const LoadRun r = load(CASES + k.file, info, [] {}, {}, true);
        EXPECT_EQ(r.out.result, -7) << k.file;
        EXPECT_EQ(r.out.damage, k.damage) << k.file;
        EXPECT_EQ(r.out.damageRow, k.row) << k.file;
        EXPECT_EQ(r.out.rowFlags.size(), k.row) << k.file;
    }
}

}  // namespace
