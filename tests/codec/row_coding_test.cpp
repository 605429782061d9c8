/*
 * Tests the coding of bilevel rows against the row before, from the search for colour changes up
 * to whole files. Encoder tests code a row and compare the bytes with a stream built directly from
 * the expected symbols; decoder tests feed such streams to RowReader and look at the run rows and
 * damage flags. A state needs its file and its reference row or change lists before rows are
 * coded, and an encoder must be flushed before the stream is read. The last tests take images
 * through files in both directions, using the available builds of the row loops.
 */
#include "arith_decoder.h"
#include "arith_encoder.h"
#include "change_list.h"
#include "codec_harness.h"
#include "codec_state.h"
#include "row_decoder.h"
#include "reference_streams.h"
#include "row_encoder.h"
#include "sha256.h"
#include "temp_files.h"
#include "kernel_control.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace velm::codec;
using namespace velm::test;

namespace {

using Bytes = std::vector<uint8_t>;
using Runs = std::vector<uint32_t>;

// A symbol as the row coder must produce it: a mode, or a run symbol of one
// colour's model.
struct Sym { char kind; int32_t value; };  // 'M' mode, '0' / '1' run colour
Sym M(int32_t v) { return {'M', v}; }
Sym R0(int32_t v) { return {'0', v}; }
Sym R1(int32_t v) { return {'1', v}; }

// Packs half-open spans of ones, the leftmost pixel in the top bit of the first byte. For width 13
// the span {2, 9} gives 0x3F 0x80.
Bytes packRow(uint32_t width, const std::vector<std::pair<uint32_t, uint32_t>>& ones) {
    Bytes row((width + 7) / 8, 0);
    for (auto [from, to] : ones)
        for (uint32_t x = from; x < to; ++x) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    return row;
}

// Codes with a fresh state on a file and returns the stream.
Bytes codeStream(uint32_t width, const std::function<int32_t(CodecState*)>& body) {
    const std::string path = tempPath("row.bin");
    const int32_t file = kernelOpen(utf16(path).c_str(), KERNEL_OPEN_READ_WRITE | KERNEL_OPEN_CREATE, KERNEL_MODE_WRITE);
    CodecState* s = nullptr;
    EXPECT_EQ(createCodecState(&s, file, width, 32768), 1);
    startEncoding(s);
    // The body reports 1 for success, as the coder calls do. The flush writes out what the coder
    // still holds, so it comes before the state goes and the file is read.
    EXPECT_EQ(body(s), 1);
    EXPECT_EQ(flushEncoder(s), 1);
    destroyCodecState(s);
    kernelClose(file);
    return readFile(path);
}

// Builds an expected stream by handing symbols straight to the coder, past the row logic, so equal
// bytes mean that encodeRow chose the same symbols. No row is coded here, so the width of 8 plays
// no part.
Bytes codeSymbols(const std::vector<Sym>& symbols) {
    return codeStream(8, [&](CodecState* s) {
        for (const Sym& y : symbols) {
            const int32_t r = y.kind == 'M' ? encodeMode(s, y.value)
                                            : encodeSymbol(s, &s->models[y.kind == '0' ? 81 : 82], y.value);
            if (r != 1) return r;
        }
        return 1;
    });
}

Bytes codeRowAgainst(uint32_t width, const Bytes& ref, const Bytes& row) {
    return codeStream(width, [&](CodecState* s) {
        // encodeRow makes the coded row the next reference, so it works on a copy and the caller's
        // bytes stay as they were.
        Bytes refCopy = ref;
        refCopy.resize(s->rowBytes + 1);
        s->refRow = refCopy.data();
        return encodeRow(s, row.data());
    });
}

TEST(NextChange, AgreesWithPixelByPixelScan) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 300; ++trial) {
        Bytes row(6);
        for (auto& b : row) b = static_cast<uint8_t>(trial % 3 == 0 ? (rng() % 2 ? 0xFF : 0x00) ^ (1u << (rng() % 8)) : rng());
        for (int32_t start = 0; start <= 48; ++start)
            for (int32_t end = 0; end <= 48; ++end)
                for (int32_t colour : {0, 1}) {
                    // The contract under test: the first pixel in [start, end) that differs from
                    // colour, end if none does, and start itself for an empty or reversed range,
                    // so 5, 3 gives 5.
                    int32_t expected = start >= end ? start : end;
                    for (int32_t p = start; p < end; ++p)
                        if (((row[p >> 3] >> (7 - (p & 7))) & 1) != colour) { expected = p; break; }
                    ASSERT_EQ(nextChange(row.data(), start, end, colour), expected) << start << " " << end << " " << colour;
                }
    }
    // Rows of eight bytes and more go a word at a time, the last word
    // ending at the range's last byte; each search sees only the bytes up
    // to that one, so that a read past it shows under the sanitizers.
    for (int trial = 0; trial < 30; ++trial) {
        Bytes row(40);
        // Even trials are mostly bytes of one colour, 0x00 or 0xFF by trial, with about one in
        // four random, so searches cross whole words before they stop.
        for (auto& b : row) b = static_cast<uint8_t>(trial % 2 == 0 ? (rng() % 4 ? (trial % 4 ? 0xFF : 0x00) : rng()) : rng());
        for (int i = 0; i < 20000; ++i) {
            const int32_t end = static_cast<int32_t>(rng() % 321);
            const int32_t start = static_cast<int32_t>(rng() % 322);
            const int32_t colour = static_cast<int32_t>(rng() % 2);
            int32_t expected = start >= end ? start : end;
            for (int32_t p = start; p < end; ++p)
                if (((row[p >> 3] >> (7 - (p & 7))) & 1) != colour) { expected = p; break; }
            const Bytes seen(row.begin(), row.begin() + (end + 7) / 8);
            ASSERT_EQ(nextChange(seen.data(), start, end, colour), expected) << start << " " << end << " " << colour;
        }
    }
    EXPECT_EQ(highOnesTable[0xFF], 8);
    EXPECT_EQ(highOnesTable[0x7F], 0);
    EXPECT_EQ(highZerosTable[0x00], 8);
    EXPECT_EQ(highZerosTable[0x1F], 3);
}

TEST(RowEncoder, CodesTheModesAndRunsOfEachCase) {
    using Ones = std::vector<std::pair<uint32_t, uint32_t>>;
    // Mode 4 - d places a change d pixels right of the reference's, so a black end at 3 against
    // one at 2 is mode 3. Mode 8 passes over a pair of reference changes, and 0 announces two
    // runs. Two runs that reach the row end need no closing mode.
    const struct Case {
        const char* name;
        uint32_t width;
        Ones ref, row;
        std::vector<Sym> symbols;
    } cases[] = {
        {"width 0", 0, {}, {}, {M(4)}},
        {"white row", 20, {}, {}, {M(4)}},
        {"black row", 20, {}, {{0, 20}}, {M(0), R0(0), R1(20)}},
        {"black start", 20, {}, {{0, 3}}, {M(0), R0(0), R1(3), M(4)}},
        {"pass", 20, {{2, 4}}, {}, {M(8), M(4)}},
        {"vertical from 0", 20, {{0, 2}}, {{0, 3}}, {M(4), M(3), M(4)}},
        {"both black", 20, {{0, 20}}, {{0, 20}}, {M(4), M(4)}},
        {"horizontal to the end", 20, {{5, 20}}, {}, {M(0), R0(20), R1(0)}},
        {"pass in colour 1", 20, {{0, 10}, {12, 14}}, {{0, 16}}, {M(4), M(8), M(2), M(4)}},
        {"long runs", 6000, {}, {{2559, 5183}}, {M(0), R0(102), R0(63), R1(103), R1(64), R1(0), M(4)}},
    };
    for (const Case& c : cases) {
        const Bytes got = codeRowAgainst(c.width, packRow(c.width, c.ref), packRow(c.width, c.row));
        EXPECT_EQ(got, codeSymbols(c.symbols)) << c.name;
    }
}

TEST(RowEncoder, SplitsRunsIntoMakeUpAndTerminatingSymbols) {
    // Symbols up to 63 are the run itself and end every run, even as 0; symbol 63 + k stands for
    // 64 * k, up to 103 for 2560. So 10000 is three times 2560, then 99 for 36 * 64 = 2304, then
    // 16.
    const struct { int32_t run; std::vector<int32_t> symbols; } cases[] = {
        {0, {0}}, {63, {63}}, {64, {64, 0}}, {2559, {102, 63}}, {2560, {103, 0}}, {2623, {103, 63}},
        {2624, {103, 64, 0}}, {5120, {103, 103, 0}}, {5184, {103, 103, 64, 0}}, {10000, {103, 103, 103, 99, 16}}};
    for (const auto& c : cases) {
        std::vector<Sym> expected;
        for (int32_t v : c.symbols) expected.push_back(R1(v));
        const Bytes got = codeStream(8, [&](CodecState* s) { return encodeRun(s, &s->models[82], c.run); });
        EXPECT_EQ(got, codeSymbols(expected)) << c.run;
    }
}

TEST(RowEncoder, IgnoresBitsPastTheWidth) {
    Bytes a = packRow(13, {{2, 9}});
    Bytes b = a;
    // Thirteen pixels leave the low three bits of the second byte unused; 0x07 sets them all in
    // the row, and 0x03 sets two of them in the reference.
    b[1] |= 0x07;
    Bytes ref = packRow(13, {{4, 11}});
    Bytes refPadded = ref;
    refPadded[1] |= 0x03;
    EXPECT_EQ(codeRowAgainst(13, ref, a), codeRowAgainst(13, refPadded, b));
}

TEST(RowEncoder, FailedWriteKeepsThePreviousReferenceRow) {
    velmKernelReset();
    const std::string path = tempPath("fail.bin");
    const int32_t file = kernelOpen(utf16(path).c_str(), KERNEL_OPEN_READ_WRITE | KERNEL_OPEN_CREATE, KERNEL_MODE_WRITE);
    CodecState* s = nullptr;
    // An I/O size of 1 makes the coder write while the row is still being coded, so the fault
    // strikes inside encodeRow and not at the flush.
    ASSERT_EQ(createCodecState(&s, file, 4000, 1), 1);
    Bytes ref(s->rowBytes + 1, 0);
    s->refRow = ref.data() + 1;
    startEncoding(s);
    const BilevelImage img = randomImage(4000, 1, 0.5, 3, 1);
    velmKernelFaultWrite(3, 0);
    EXPECT_EQ(encodeRow(s, img.row(0)), -5);
    EXPECT_EQ(ref, Bytes(s->rowBytes + 1, 0));
    destroyCodecState(s);
    kernelClose(file);
    velmKernelReset();
}

// Decodes one stream row by row for a test that wants to look at the lists.
struct RowReader {
    std::string path;
    int32_t file;
    CodecState* s = nullptr;
    // Storage for the reference and current change lists; the state holds bare pointers into them,
    // so a test that assigns a new list must point refChanges at it again.
    std::vector<int32_t> a, b;
    Bytes runRow;
    RowReader(const Bytes& stream, uint32_t width) : path(tempPath("rows.bin")) {
        writeFile(path, stream);
        file = kernelOpen(utf16(path).c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
        EXPECT_EQ(createCodecState(&s, file, width, 32768), 1);
        a.resize(s->changeCapacity);
        b.resize(s->changeCapacity);
        s->refChanges = a.data();
        s->curChanges = b.data();
        runRow.assign(runRowCapacity(width), 0xEE);
        EXPECT_EQ(startDecoding(s), 1);
    }
    ~RowReader() { destroyCodecState(s); kernelClose(file); }
    // Decodes one row, which must succeed even if damaged: damage shows in rowDamage, not in the
    // result.
    Runs next() {
        EXPECT_EQ(decodeRow(s, runRow.data()), 1);
        EXPECT_EQ(checkRunRow(runRow.data(), s->width), "");
        return runRowRuns(runRow.data());
    }
};

TEST(RowDecoder, BuildsRunRowsOfEachShape) {
    using Ones = std::vector<std::pair<uint32_t, uint32_t>>;
    // Runs alternate from white, so a black start needs a leading 0 and a black end a trailing
    // one. A run holds at most 65535, so 70000 white becomes 65535, an empty black run and 4465.
    const struct { uint32_t width; Ones ones; Runs runs; } cases[] = {
        {8, {{2, 5}}, {2, 3, 3}},
        {8, {}, {8}},
        {8, {{0, 8}}, {0, 8, 0}},
        {8, {{0, 2}, {7, 8}}, {0, 2, 5, 1, 0}},
        {0, {}, {0}},
        {9, {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}}, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
        {70000, {}, {65535, 0, 4465}},
        {70000, {{0, 70000}}, {0, 65535, 0, 4465, 0}},
    };
    for (const auto& c : cases) {
        BilevelImage img = blankImage(c.width, 2);
        for (auto [from, to] : c.ones)
            for (uint32_t x = from; x < to; ++x) img.set(x, 0, 1);
        RowReader reader(encodeImage(img), c.width);
        EXPECT_EQ(reader.next(), c.runs) << "width " << c.width;
        if (c.width == 9) {  // width + 2 runs fill the buffer exactly
            EXPECT_EQ(4 + 2 * c.runs.size(), runRowCapacity(9));
        }
        // Row 1 is white; against a black row it may end in the empty span.
        reader.next();
        // Prefilled with ones so that a white row has to be written out; the spare byte past the
        // row is dropped before the comparison.
        Bytes packed(img.rowBytes() + 1, 0xFF);
        runRowToPacked(reader.runRow.data(), c.width, packed.data());
        packed.pop_back();
        EXPECT_EQ(packed, Bytes(img.rowBytes(), 0)) << "width " << c.width;
    }
}

TEST(RowDecoder, SplitsLongRunsInEveryPosition) {
    // The lists hold the start and end of each black span between the sentinels. In the second
    // case the white 65536 splits into 65535, 0, 1; in the last the closing white 131071 splits
    // into 65535, 0, 65535, 0, 1.
    const struct { std::vector<int32_t> list; int32_t width; Runs runs; } cases[] = {
        {{CHANGE_HEAD_SENTINEL, 0, 65535, CHANGE_END_SENTINEL}, 65535, {0, 65535, 0}},
        {{CHANGE_HEAD_SENTINEL, 65536, 65537, CHANGE_END_SENTINEL}, 65537, {65535, 0, 1, 1, 0}},
        {{CHANGE_HEAD_SENTINEL, 0, 131070, CHANGE_END_SENTINEL}, 131070, {0, 65535, 0, 65535, 0}},
        {{CHANGE_HEAD_SENTINEL, 1, 2, CHANGE_END_SENTINEL}, 131073, {1, 1, 65535, 0, 65535, 0, 1}},
    };
    for (const auto& c : cases) {
        Bytes runRow(runRowCapacity(c.width));
        buildRunRow(c.list.data(), c.width, runRow.data());
        EXPECT_EQ(runRowRuns(runRow.data()), c.runs);
    }
}

TEST(RowDecoder, HorizontalRunToTheEndLeavesAnEmptySpanThatReadsAsWhite) {
    const uint32_t width = 20;
    // Row 0 is coded against a reference with colour 1 from 5 on; row 1
    // against row 0, which is white.
    const Bytes stream = codeStream(width, [&](CodecState* s) {
        Bytes ref = packRow(width, {{5, 20}});
        s->refRow = ref.data();
        const Bytes white = packRow(width, {});
        const Bytes next = packRow(width, {{0, 3}, {9, 12}});
        int32_t r = encodeRow(s, white.data());
        if (r == 1) r = encodeRow(s, next.data());
        s->refRow = nullptr;
        return r;
    });
    RowReader reader(stream, width);
    // The same reference as above in list form. Its change at 5 is too far from the white row's
    // end at 20 for a vertical mode, so row 0 comes as runs of 20 and 0.
    reader.a = {CHANGE_HEAD_SENTINEL, 5, 20, CHANGE_END_SENTINEL, CHANGE_END_SENTINEL, CHANGE_END_SENTINEL};
    reader.a.resize(reader.s->changeCapacity);
    reader.s->refChanges = reader.a.data();
    // The run of 0 in colour 1 stays in the list as an empty span at 20; row 1 must decode as if
    // it were not there.
    EXPECT_EQ(reader.next(), (Runs{20, 0, 0}));
    EXPECT_EQ(reader.next(), (Runs{0, 3, 6, 3, 8}));
}

TEST(RowDecoder, PassInColourOneJoinsIntoOneSpan) {
    const Bytes stream = codeSymbols({M(4), M(8), M(2), M(4)});
    RowReader reader(stream, 20);
    // Mode 4 opens the span at 0, the pass moves on to 12 without closing it, and mode 2 closes it
    // at 14 + 2 = 16.
    reader.a = {CHANGE_HEAD_SENTINEL, 0, 10, 12, 14, CHANGE_END_SENTINEL, CHANGE_END_SENTINEL, CHANGE_END_SENTINEL};
    reader.a.resize(reader.s->changeCapacity);
    reader.s->refChanges = reader.a.data();
    EXPECT_EQ(reader.next(), (Runs{0, 16, 4}));
    EXPECT_EQ(reader.s->rowDamage, 0u);
}

TEST(RowDecoder, DamagedRowsStayWithinTheirWidth) {
    // Vertical modes that end the row in colour 1 at position 1, then a
    // horizontal run to the end: the empty end span would need five runs,
    // more than a row of width 2 has room for.
    RowReader reader(codeSymbols({M(6), M(5), M(0), R0(1), R1(0)}), 2);
    // Positions go 2 - 2 = 0, 2 - 1 = 1, then 1 + 1 = 2 with an empty span there. Four runs are
    // the most that width 2 allows, so the span is dropped and flagged.
    EXPECT_EQ(reader.next(), (Runs{0, 1, 1}));
    EXPECT_EQ(reader.s->rowDamage, DAMAGE_SPAN_DROPPED);

    // A vertical mode three pixels past the row end.
    RowReader overrun(codeSymbols({M(1)}), 5);
    EXPECT_EQ(overrun.next(), (Runs{5}));
    EXPECT_EQ(overrun.s->rowDamage, DAMAGE_ROW_OVERRUN);

    // A run far longer than the row.
    RowReader longRun(codeSymbols({M(0), R0(103), R0(103), R0(0), R1(7)}), 100);
    // The white run of 2560 + 2560 + 0 = 5120 is clipped to 100, which leaves no pixels for the
    // black 7.
    EXPECT_EQ(longRun.next(), (Runs{100, 0, 0}));
    EXPECT_EQ(longRun.s->rowDamage, DAMAGE_RUN_CLIPPED);
}

TEST(RowDecoder, RandomBytesDecodeToSoundRowsUntilTheDataEnds) {
    // Damaged data decodes to some symbols, possibly very few bits each, so
    // the height bounds the work; wide rows run out of data first.
    std::mt19937 rng(11);
    for (uint32_t width : {0u, 1u, 2u, 5u, 100u, 1000u, 40000u}) {
        for (int trial = 0; trial < 4; ++trial) {
            Bytes stream(trial == 0 ? 50 : 3000);
            for (auto& b : stream) b = static_cast<uint8_t>(rng());
            const std::string path = tempPath("random.bin");
            writeFile(path, stream);
            const uint32_t height = width >= 1000 ? 1000000 : 20000;
            const DecodeOutcome out = decodeImageFile(path, width, height, 17, false);
            if (width >= 1000) {
                EXPECT_EQ(out.result, -7) << "width " << width;
            }
            // Damage must not fail a decode: the one failure accepted is -7, for data that ran
            // out.
            EXPECT_TRUE(out.result == 1 || out.result == -7);
            EXPECT_EQ(out.invalidRunRow, "") << "width " << width;
        }
    }
}

TEST(RowDecoder, CutStreamDeliversTheRowsBeforeTheCut) {
    const BilevelImage img = randomImage(300, 40, 0.3, 6, 3);
    const Bytes stream = encodeImage(img);
    // Cuts range from an empty file to a single missing byte; even the loss of the last one must
    // be noticed, so that rowsDecoded stays below the height.
    for (size_t cut : {size_t(0), size_t(2), size_t(3), stream.size() / 3, stream.size() / 2, stream.size() - 1}) {
        const std::string path = tempPath("cut.bin");
        writeFile(path, Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)));
        const DecodeOutcome out = decodeImageFile(path, img.width, img.height, 7);
        EXPECT_EQ(out.result, -7) << "cut " << cut;
        EXPECT_LT(out.rowsDecoded, img.height);
        for (uint32_t y = 0; y < out.rowsDecoded; ++y)
            for (uint32_t x = 0; x < img.width; ++x)
                ASSERT_EQ(out.image.pixel(x, y), img.pixel(x, y)) << "cut " << cut << " row " << y;
    }

    // The failing call leaves the RunRow and the reference list alone.
    RowReader reader(Bytes(stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2)), img.width);
    int32_t r = 1;
    while (r == 1) {
        const Bytes before = reader.runRow;
        int32_t* const refBefore = reader.s->refChanges;
        const std::vector<int32_t> listBefore(refBefore, refBefore + 64);
        r = decodeRow(reader.s, reader.runRow.data());
        if (r != 1) {
            EXPECT_EQ(r, -7);
            EXPECT_EQ(reader.runRow, before);
            EXPECT_EQ(reader.s->refChanges, refBefore);
            EXPECT_EQ(std::vector<int32_t>(refBefore, refBefore + 64), listBefore);
        }
    }
}

TEST(RowCoding, RandomImagesRoundTripAtEveryAwkwardWidth) {
    // The widths sit around byte edges, the step from 63 to 64 where make-up symbols start, the
    // largest make-up of 2560 and the 65535 limit of one run.
    const uint32_t widths[] = {0, 1, 7, 8, 9, 63, 64, 65, 2560, 2624, 32764, 32765, 70000};
    const struct { double density, meanRun; } kinds[] = {{0.02, 40}, {0.5, 2}, {0.5, 900}, {0.97, 3000}};
    uint32_t seed = 100;
    // Encoded by one build of the row loops, decoded by the other (or by the
    // same, where there is only one).
    const std::vector<int32_t> builds = rowLoopBuilds();
    size_t turn = 0;
    for (uint32_t width : widths) {
        // With two builds the roles swap from width to width: the first encodes and the second
        // decodes, then the other way round. With one build both indices are 0.
        const int32_t encoder = builds[turn % builds.size()];
        const int32_t decoder = builds[++turn % builds.size()];
        for (const auto& k : kinds) {
            const uint32_t height = width > 10000 ? 6 : width > 1000 ? 30 : 120;
            const BilevelImage img = randomImage(width, height, k.density, k.meanRun, seed++);
            const std::string path = tempPath("rt.bin");
            {
                // The inner scope ends the encoder's choice before the decoder's is made.
                RowLoopsChoice choice(encoder);
                ASSERT_EQ(encodeImageFile(img, path), 1);
            }
            RowLoopsChoice choice(decoder);
            for (uint32_t io : {1u, 5u, 32768u}) {
                if (io == 1 && width > 10000) continue;
                const DecodeOutcome out = decodeImageFile(path, width, height, io);
                ASSERT_EQ(out.result, 1) << "width " << width << " io " << io;
                ASSERT_EQ(out.invalidRunRow, "");
                ASSERT_TRUE(samePixels(out.image, img)) << "width " << width << " density " << k.density;
                for (uint32_t d : out.rowDamage) ASSERT_EQ(d, 0u);
            }
        }
    }
}

// Pages like real ones, generated and (with VELM_CORPUS_DIR) scanned: every
// build of the row loops codes them to one stream and every pixel back.
TEST(RowCoding, SamplePagesCodeAlikeInEveryBuildAndComeBackExactly) {
    for (const SamplePage& page : samplePages()) {
        Bytes first;
        for (const int32_t build : rowLoopBuilds()) {
            RowLoopsChoice choice(build);
            const std::string path = tempPath("page.bin");
            ASSERT_EQ(encodeImageFile(page.image, path), 1) << page.name;
            const Bytes stream = readFile(path);
            if (first.empty()) first = stream;
            EXPECT_EQ(stream, first) << page.name << " build " << build;
            const DecodeOutcome out = decodeImageFile(path, page.image.width, page.image.height);
            EXPECT_EQ(out.result, 1) << page.name << " build " << build;
            EXPECT_TRUE(samePixels(out.image, page.image)) << page.name << " build " << build;
        }
    }
}

// Streams of the scanned sample pages, from an independent implementation.
TEST(RowCoding, ScannedPagesGiveTheReferenceStreams) {
    // These pages are not generated, so without the directory the test is skipped and not failed.
    const std::string dir = corpusDir();
    if (dir.empty()) GTEST_SKIP() << scannedPagesNeeded();
    // By every build of the row loops that this processor runs.
    for (const int32_t build : rowLoopBuilds()) {
        RowLoopsChoice choice(build);
        for (const auto& p : referenceStreams) {
            const auto img = readPbm(dir + "/" + p.page);
            ASSERT_TRUE(img) << p.page;
            const std::string path = tempPath("page.bin");
            ASSERT_EQ(encodeImageFile(*img, path), 1);
            const Bytes stream = readFile(path);
            // Size and digest are checked apart, as a digest alone would not tell whether the
            // length or only the content differs.
            EXPECT_EQ(stream.size(), p.bytes) << p.page << " build " << build;
            EXPECT_EQ(sha256Hex(stream), p.sha256) << p.page << " build " << build;
            const DecodeOutcome out = decodeImageFile(path, img->width, img->height);
            EXPECT_EQ(out.result, 1) << p.page << " build " << build;
            EXPECT_TRUE(samePixels(out.image, *img)) << p.page << " build " << build;
        }
    }
}

}  // namespace
