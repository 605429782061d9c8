// Microbenchmarks of the hot parts: model update, symbol coding, nextChange,
// encodeRow, decodeRow and the host's RunRow conversion.
#include "arith_decoder.h"
#include "arith_encoder.h"
#include "change_list.h"
#include "codec_state.h"
#include "row_decoder.h"
#include "row_encoder.h"
#include "host_seams.h"
#include "velm/host.hpp"
#include "velm/kernel.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace velm::codec;

namespace {

// Shared by all the benchmarks that code to a file. Those that decode write their own stream
// first, so none depends on what another left there.
const std::string kFile = "/tmp/velm-microbench.bin";

// Makes packed rows that look roughly like text: gaps of 5 to 64 white pixels, then runs of 1 to
// 12 pixels. The fixed seed gives the same rows on every run, so times stay comparable.
std::vector<uint8_t> textRows(uint32_t width, uint32_t height, uint32_t seed) {
    std::mt19937 rng(seed);
    const uint32_t rowBytes = (width + 7) / 8;
    std::vector<uint8_t> rows(size_t(rowBytes) * height, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width;) {
            const uint32_t gap = 5 + rng() % 60, run = 1 + rng() % 12;
            x += gap;
            // The gap may already have passed the row's end, hence the test on x. One in five
            // cells of 7 by 3 pixels stays white, which breaks up the runs. The leftmost pixel is
            // the top bit: x = 10 sets 0x20 in byte 1.
            for (uint32_t k = 0; k < run && x < width; ++k, ++x)
                if ((y / 3 + x / 7) % 5 != 0) rows[size_t(y) * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    return rows;
}

// An encoder on the shared file for as long as the object lives. The destructor flushes while the
// state and file still exist, then frees them in that order. The decoding benchmarks put it in a
// block of its own, so that the stream is complete before they open it.
struct Writer {
    int32_t file;
    CodecState* s = nullptr;
    std::vector<uint8_t> ref;
    explicit Writer(uint32_t width) {
        file = kernelOpen(velm::toUtf16(kFile).c_str(), KERNEL_OPEN_READ_WRITE | KERNEL_OPEN_CREATE, KERNEL_MODE_WRITE);
        createCodecState(&s, file, width, 32768);
        // One byte more than a row, with refRow set past the first, so that index -1 still falls
        // inside the buffer. The zeros make the first reference row white.
        ref.assign((width + 7) / 8 + 1, 0);
        s->refRow = ref.data() + 1;
        startEncoding(s);
    }
    ~Writer() {
        flushEncoder(s);
        destroyCodecState(s);
        kernelClose(file);
    }
};

void BM_UpdateModel(benchmark::State& state) {
    FrequencyModel m{};
    initModel(&m, 104);
    std::mt19937 rng(1);
    std::vector<int32_t> symbols(4096);
    // Three in four draws come from symbols 0 to 3, the rest from all 104, so the model sees
    // skewed counts. They are drawn ahead to keep the generator out of the timing.
    for (auto& s : symbols) s = rng() % 4 ? rng() % 4 : rng() % 104;
    size_t i = 0;
    // updateModel takes an index, not a symbol, so the table is read anew on each pass. The mask
    // wraps round the 4096 symbols.
    for (auto _ : state) updateModel(&m, m.symbolToIndex[symbols[i++ & 4095]]);
    releaseModel(&m);
}
BENCHMARK(BM_UpdateModel);

void BM_EncodeSymbol(benchmark::State& state) {
    Writer w(8);
    std::mt19937 rng(2);
    std::vector<int32_t> symbols(4096);
    // Mode 4 makes up about 70% of the stream: two thirds directly, and one in nine of the rest.
    for (auto& s : symbols) s = rng() % 3 ? 4 : rng() % 9;
    size_t i = 0;
    for (auto _ : state) encodeMode(w.s, symbols[i++ & 4095]);
}
BENCHMARK(BM_EncodeSymbol);

void BM_DecodeSymbol(benchmark::State& state) {
    std::mt19937 rng(3);
    {
        Writer w(8);
        for (int i = 0; i < 2000000; ++i) encodeMode(w.s, rng() % 3 ? 4 : rng() % 9);
    }
    int32_t file = kernelOpen(velm::toUtf16(kFile).c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
    CodecState* s = nullptr;
    createCodecState(&s, file, 8, 65536);
    startDecoding(s);
    int64_t n = 0;
    for (auto _ : state) {
        int32_t symbol;
        if (n++ == 2000000) state.SkipWithError("stream used up");
        decodeMode(s, &symbol);
        benchmark::DoNotOptimize(symbol);
    }
    destroyCodecState(s);
    kernelClose(file);
}
// The iterations are fixed because the stream is finite: 1000000 of the 2000000 symbols written
// are read.
BENCHMARK(BM_DecodeSymbol)->Iterations(1000000);

void BM_NextChange(benchmark::State& state) {
    const auto rows = textRows(1728, 1, 4);
    int32_t start = 0;
    for (auto _ : state) {
        // Searches with 0 and 1 in turn, and starts over at the row's end. A pass therefore makes
        // one or two calls, and the time reported is for the pass.
        start = nextChange(rows.data(), start, 1728, 0);
        if (start >= 1728) start = 0;
        else start = nextChange(rows.data(), start, 1728, 1);
        benchmark::DoNotOptimize(start);
    }
}
BENCHMARK(BM_NextChange);

void BM_EncodeRow(benchmark::State& state) {
    const auto rows = textRows(1728, 256, 5);
    Writer w(1728);
    size_t y = 0;
    // 216 is the bytes in a row of 1728 pixels; the mask goes back to row 0 after row 255.
    for (auto _ : state) encodeRow(w.s, rows.data() + (y++ & 255) * 216);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeRow);

void BM_DecodeRow(benchmark::State& state) {
    const auto rows = textRows(1728, 256, 6);
    // Must be no less than the iteration count registered below, as each iteration uses up one
    // coded row.
    const int64_t total = 20000;
    {
        Writer w(1728);
        for (int64_t y = 0; y < total; ++y) encodeRow(w.s, rows.data() + (y & 255) * 216);
    }
    int32_t file = kernelOpen(velm::toUtf16(kFile).c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
    CodecState* s = nullptr;
    createCodecState(&s, file, 1728, 65536);
    // The change lists belong to this function and must outlive the state's use of them. Their
    // size is known only once the state has been created.
    std::vector<int32_t> a(s->changeCapacity), b(s->changeCapacity);
    std::vector<uint8_t> runRow(runRowCapacity(1728));
    s->refChanges = a.data();
    s->curChanges = b.data();
    startDecoding(s);
    for (auto _ : state) decodeRow(s, runRow.data());
    state.SetItemsProcessed(state.iterations());
    destroyCodecState(s);
    kernelClose(file);
}
BENCHMARK(BM_DecodeRow)->Iterations(20000);

void BM_RunRowToPacked(benchmark::State& state) {
    const auto rows = textRows(1728, 1, 7);
    // The RunRow of that row.
    std::vector<uint8_t> runRow(runRowCapacity(1728));
    std::vector<uint16_t> runs;
    int colour = 0;
    uint32_t run = 0;
    // Runs alternate from white: pixels 001110 give 2, 3, 1, and a row that starts black gets a
    // first run of 0.
    for (uint32_t x = 0; x < 1728; ++x) {
        const int px = (rows[x / 8] >> (7 - x % 8)) & 1;
        if (px != colour) { runs.push_back(uint16_t(run)); run = 0; colour = px; }
        ++run;
    }
    runs.push_back(uint16_t(run));
    // A row that ends in black is closed with an empty white run, so the count is always odd.
    if (colour == 1) runs.push_back(0);
    const int32_t count = int32_t(runs.size());
    std::memcpy(runRow.data(), &count, 4);
    std::memcpy(runRow.data() + 4, runs.data(), runs.size() * 2);
    std::vector<uint8_t> packed(216);
    for (auto _ : state) benchmark::DoNotOptimize(velm::runRowToPacked(runRow.data(), 1728, packed.data()));
}
BENCHMARK(BM_RunRowToPacked);

}  // namespace

BENCHMARK_MAIN();
