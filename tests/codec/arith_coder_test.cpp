/*
 * Checks the arithmetic coder from both ends: exact bytes and registers for tiny streams, reads
 * and writes at buffer edges, and long random streams. Coder ties a codec state to a temporary
 * file for one direction. Long streams are checked two ways: the decoder must repeat the encoder's
 * registers symbol by symbol, and the encoder must match a reference that works one bit at a time.
 * Models adapt with each symbol, so both sides have to code the same symbols in the same order.
 */
#include "arith_decoder.h"
#include "arith_encoder.h"
#include "codec_state.h"
#include "coder_constants.h"
#include "temp_files.h"
#include "kernel_control.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace velm::codec;
using velm::test::readFile;
using velm::test::tempPath;
using velm::test::utf16;
using velm::test::writeFile;

namespace {

// A codec state on a file of its own, for one direction.
struct Coder {
    std::string path;
    int32_t file = -1;
    CodecState* s = nullptr;

    static Coder writer(uint32_t ioCapacity = 32768) {
        Coder c;
        c.path = tempPath("coder.bin");
        c.file = kernelOpen(utf16(c.path).c_str(), KERNEL_OPEN_READ_WRITE | KERNEL_OPEN_CREATE, KERNEL_MODE_WRITE);
        EXPECT_EQ(createCodecState(&c.s, c.file, 64, ioCapacity), 1);
        startEncoding(c.s);
        return c;
    }
    // Leaves startDecoding to the test, which can then check its result. ioCapacity sets how many
    // bytes the state buffers, so 1 means a refill for each byte.
    static Coder reader(const std::vector<uint8_t>& bytes, uint32_t ioCapacity = 32768) {
        Coder c;
        c.path = tempPath("coder.bin");
        writeFile(c.path, bytes);
        c.file = kernelOpen(utf16(c.path).c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
        EXPECT_EQ(createCodecState(&c.s, c.file, 64, ioCapacity), 1);
        return c;
    }
    std::vector<uint8_t> bytes() const { return readFile(path); }
    Coder() = default;
    // Empties the source, so the state and the file are released once even if returning a Coder
    // moves it.
    Coder(Coder&& o) noexcept : path(o.path), file(o.file), s(o.s) { o.s = nullptr; o.file = -1; }
    ~Coder() {
        if (s) destroyCodecState(s);
        if (file != -1) kernelClose(file);
    }
};

using Bytes = std::vector<uint8_t>;

TEST(ArithEncoder, FlushOfEmptyStreamWritesThreeBytes) {
    Coder c = Coder::writer();
    // The flush adds one owed bit, so low = 0 gives 0 then 1, and 22 zeros make it 24 bits: 0100
    // 0000 is 0x40.
    ASSERT_EQ(flushEncoder(c.s), 1);
    EXPECT_EQ(c.bytes(), (Bytes{0x40, 0x00, 0x00}));
}

TEST(ArithEncoder, SymbolFourFromFreshRegisters) {
    Coder c = Coder::writer();
    ASSERT_EQ(encodeMode(c.s, 4), 1);  // context 4 + 9 x 4 = 40, a fresh model
    // Nine equal shares of 0x20000 put symbol 4 at 58254..72817. That straddles the middle, so
    // three times 0x8000 is taken off and the rest doubled: 50972..80098, 36408..94660,
    // 7280..123784, with three bits owed and none put out.
    EXPECT_EQ(c.s->low, 7280u);
    EXPECT_EQ(c.s->high, 123784u);
    EXPECT_EQ(c.s->pendingBits, 3);
    EXPECT_EQ(c.s->ioPos, 0u);  // no completed byte
    ASSERT_EQ(flushEncoder(c.s), 1);
    EXPECT_EQ(c.bytes(), (Bytes{0x78, 0x00, 0x00}));
}

TEST(ArithEncoder, LowerHalfBeatsMiddleHalf) {
    // A one-symbol model leaves the interval as it is, so the renormalisation
    // of a chosen interval can be watched.
    Coder c = Coder::writer();
    FrequencyModel one{};
    ASSERT_EQ(initModel(&one, 1), 1);
    // The interval fits the lower half and the middle half at once. Taken as the lower half it
    // puts out 0 and doubles to 0x12000..0x20000; that is the upper half, so 1 follows and
    // 0x2000..0x10000 doubles to the registers expected below.
    c.s->low = 0x9000;
    c.s->high = 0x10000;
    ASSERT_EQ(encodeSymbol(c.s, &one, 0), 1);
    // 0 (not an owed bit), then 1 for the upper half: 0x9000..0x10000 doubled.
    EXPECT_EQ(c.s->pendingBits, 0);
    EXPECT_EQ(c.s->low, 0x4000u);
    EXPECT_EQ(c.s->high, 0x20000u);
    releaseModel(&one);
    // The flush's 0 and 1 (low below 0x8000) and zeros follow.
    ASSERT_EQ(flushEncoder(c.s), 1);
    EXPECT_EQ(c.bytes(), (Bytes{0x50, 0x00, 0x00}));
}

TEST(ArithEncoder, FullBufferIsWrittenOnlyWhenAnotherByteCompletes) {
    velmKernelReset();
    {
        Coder c = Coder::writer();
        for (int i = 0; i < 32768 * 8; ++i) ASSERT_EQ(putBit(c.s, i & 1), 1);
        EXPECT_EQ(velmKernelCalls(VELM_KERNEL_WRITE), 0);
        for (int i = 0; i < 8; ++i) ASSERT_EQ(putBit(c.s, 1), 1);
        EXPECT_EQ(velmKernelCalls(VELM_KERNEL_WRITE), 1);
        EXPECT_EQ(c.bytes().size(), 32768u);
    }
    velmKernelReset();
    {
        // A stream of exactly one buffer goes out in the flush's single write.
        Coder c = Coder::writer();
        for (int i = 0; i < 32768 * 8 - 24; ++i) ASSERT_EQ(putBit(c.s, 0), 1);
        ASSERT_EQ(c.s->pendingBits, 0);
        // Flush: 2 bits + 22 zeros = 24 bits, completing byte 32768 exactly.
        ASSERT_EQ(flushEncoder(c.s), 1);
        EXPECT_EQ(velmKernelCalls(VELM_KERNEL_WRITE), 1);
        EXPECT_EQ(c.bytes().size(), 32768u);
    }
    velmKernelReset();
}

TEST(ArithEncoder, ShortOrFailedWritesFailWithMinusFive) {
    // Write 1 is the first full buffer, write 2 the flush's.
    const struct { int64_t at; int32_t result; } cases[] = {{1, 3}, {1, -1}, {2, 1}, {2, -1}};
    for (const auto& k : cases) {
        velmKernelReset();
        // With a buffer of 4 the fifth byte, complete at bit 40, triggers write 1. The flush adds
        // 24 bits to that byte, making 4 bytes for write 2, so a result of 3 or 1 is a short write
        // and -1 a failed one.
        Coder c = Coder::writer(4);
        velmKernelFaultWrite(k.at, k.result);
        int32_t r = 1;
        for (int i = 0; i < 40 && r == 1; ++i) r = putBit(c.s, 1);
        if (r == 1) r = flushEncoder(c.s);
        EXPECT_EQ(r, -5) << "write " << k.at << " returning " << k.result;
    }
    velmKernelReset();
}

TEST(ArithDecoder, ReadsTheStreamOfSymbolFour) {
    Coder c = Coder::reader({0x78, 0x00, 0x00});
    ASSERT_EQ(startDecoding(c.s), 1);
    // The value takes 17 bits: 0x7800 followed by a 0 is 0xF000.
    EXPECT_EQ(c.s->value, 0xF000u);
    int32_t symbol = -1;
    ASSERT_EQ(decodeMode(c.s, &symbol), 1);
    EXPECT_EQ(symbol, 4);
    EXPECT_EQ(c.s->low, 7280u);
    EXPECT_EQ(c.s->high, 123784u);
    // 20 bits taken: two whole bytes and four bits of the third.
    EXPECT_EQ(c.s->ioPos, 3u);
    // The 17 bits at the start and 3 for the doublings make 20; the mask rests on the last bit
    // taken, the fourth of its byte.
    EXPECT_EQ(c.s->bitMask, 0x10);
}

TEST(ArithDecoder, StartNeedsThreeBytes) {
    const struct { Bytes stream; int32_t result; } cases[] = {
        {{0x40, 0x00, 0x00}, 1}, {{}, -7}, {{0x40}, -7}, {{0x40, 0x00}, -7}};
    for (const auto& k : cases) {
        Coder c = Coder::reader(k.stream);
        EXPECT_EQ(startDecoding(c.s), k.result) << k.stream.size() << " bytes";
    }
}

TEST(ArithDecoder, BisectionFindsTheSymbolWhoseShareHoldsTheValue) {
    Coder c = Coder::reader(Bytes(64, 0));
    FrequencyModel model{};
    ASSERT_EQ(initModel(&model, 104), 1);
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) updateModel(&model, model.symbolToIndex[rng() % 11 == 0 ? rng() % 104 : rng() % 5]);

    // Three intervals that renormalisation would leave alone: the whole range, one just wider than
    // the middle half on both sides, and one reaching just past the middle.
    const uint32_t lows[] = {0, 0x7FFF, 0x3000};
    const uint32_t highs[] = {0x20000, 0x18001, 0x10001};
    for (int w = 0; w < 3; ++w) {
        const uint32_t r = highs[w] - lows[w];
        const uint32_t total = model.cumFreq[0];
        for (uint32_t v = lows[w]; v < highs[w]; v += 97) {
            int32_t expected = -1;
            // Indexes run from 1 and cumFreq falls as they rise, so index k owns the values from
            // its own bound up to, not including, that of k - 1; an empty share matches nothing.
            for (int32_t k = 1; k <= 104; ++k)
                if (v >= lows[w] + model.cumFreq[k] * r / total && v < lows[w] + model.cumFreq[k - 1] * r / total)
                    expected = model.indexToSymbol[k];
            FrequencyModel copy = model;  // the search only, not the update, is under test
            // Copying the struct copies only its pointers. Tables of its own keep decodeSymbol's
            // update out of model, so each value is searched for in the same shares.
            std::vector<uint32_t> freq(model.freq, model.freq + 105), cum(model.cumFreq, model.cumFreq + 105);
            std::vector<int32_t> s2i(model.symbolToIndex, model.symbolToIndex + 104), i2s(model.indexToSymbol, model.indexToSymbol + 105);
            copy.freq = freq.data(); copy.cumFreq = cum.data(); copy.symbolToIndex = s2i.data(); copy.indexToSymbol = i2s.data();
            c.s->low = lows[w];
            c.s->high = highs[w];
            c.s->value = v;
            // Claims 64 bytes are ready, so taking bits does not read the file. Which bits come in
            // does not matter, as the registers are set anew for each value.
            c.s->ioPos = 0;
            c.s->ioFill = 64;
            c.s->bitMask = 0x80;
            int32_t symbol = -1;
            ASSERT_EQ(decodeSymbol(c.s, &copy, &symbol), 1);
            ASSERT_EQ(symbol, expected) << "value " << v;
        }
    }
    releaseModel(&model);
}

// Random symbols over the mode contexts and both run models, skewed so that
// models halve; the decoder's registers must follow the encoder's exactly.
struct Step { bool mode; int32_t model; int32_t symbol; uint32_t low, high; };

std::vector<Step> randomSteps(uint32_t seed, int count) {
    std::mt19937 rng(seed);
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i) {
        Step s{};
        s.mode = rng() % 3 == 0;
        s.model = s.mode ? -1 : 81 + static_cast<int32_t>(rng() % 2);
        const uint32_t n = s.mode ? 9 : 104;
        s.symbol = static_cast<int32_t>(rng() % 4 == 0 ? rng() % n : rng() % 3);
        steps.push_back(s);
    }
    return steps;
}

TEST(ArithCoder, DecoderRegistersFollowEncoderOverLongStreams) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        std::vector<Step> steps = randomSteps(seed, 120000);
        Coder enc = Coder::writer();
        for (Step& s : steps) {
            ASSERT_EQ(s.mode ? encodeMode(enc.s, s.symbol) : encodeSymbol(enc.s, &enc.s->models[s.model], s.symbol), 1);
            s.low = enc.s->low;
            s.high = enc.s->high;
        }
        ASSERT_EQ(flushEncoder(enc.s), 1);
        int64_t runs81 = 0;
        for (const Step& s : steps) runs81 += s.model == 81;
        EXPECT_LT(enc.s->models[81].cumFreq[0], runs81);  // halved along the way
        const Bytes stream = enc.bytes();

        // A capacity of 1 refills at every byte; the others move the refill to different places in
        // the stream. Comparing low and high as well shows the first step where the two sides
        // part, even if its symbol still comes out right.
        for (uint32_t io : {1u, 3u, 4097u, 32768u}) {
            Coder dec = Coder::reader(stream, io);
            ASSERT_EQ(startDecoding(dec.s), 1);
            for (size_t i = 0; i < steps.size(); ++i) {
                int32_t symbol = -1;
                ASSERT_EQ(steps[i].mode ? decodeMode(dec.s, &symbol) : decodeSymbol(dec.s, &dec.s->models[steps[i].model], &symbol), 1);
                ASSERT_EQ(symbol, steps[i].symbol) << "symbol " << i;
                ASSERT_EQ(dec.s->low, steps[i].low) << "symbol " << i;
                ASSERT_EQ(dec.s->high, steps[i].high) << "symbol " << i;
            }
        }
    }
}

TEST(ArithCoder, ShortReadsAreConsumedBeforeTheNextRead) {
    std::vector<Step> steps = randomSteps(9, 5000);
    Coder enc = Coder::writer();
    for (Step& s : steps)
        ASSERT_EQ(s.mode ? encodeMode(enc.s, s.symbol) : encodeSymbol(enc.s, &enc.s->models[s.model], s.symbol), 1);
    ASSERT_EQ(flushEncoder(enc.s), 1);
    const Bytes stream = enc.bytes();

    velmKernelReset();
    // A read now gives at most 5 of the 64 bytes asked for. A decoder that took a short read for
    // the end of the file, or for a full buffer, would lose the symbols.
    velmKernelCapReads(5);
    Coder dec = Coder::reader(stream, 64);
    ASSERT_EQ(startDecoding(dec.s), 1);
    for (const Step& s : steps) {
        int32_t symbol = -1;
        ASSERT_EQ(s.mode ? decodeMode(dec.s, &symbol) : decodeSymbol(dec.s, &dec.s->models[s.model], &symbol), 1);
        ASSERT_EQ(symbol, s.symbol);
    }
    EXPECT_GE(velmKernelCalls(VELM_KERNEL_READ), static_cast<int64_t>(stream.size() / 5));
    velmKernelReset();
}

// The encoder one renormalisation step and one bit at a time, as plainly as
// it can be written: the batched coder must give the same bytes.
struct BitByBitEncoder {
    CodecState* models = nullptr;  // its own models; the state's file is never used
    uint32_t low = 0, high = CODE_TOP;
    int64_t pending = 0;
    Bytes bytes;
    uint32_t byte = 0;
    int bits = 0;

    void put(uint32_t b) {
        byte = (byte << 1) | b;
        if (++bits == 8) {
            bytes.push_back(static_cast<uint8_t>(byte));
            byte = 0;
            bits = 0;
        }
    }
    // Owed bits are the opposite of the bit that settles them: with three owed, emit(0) puts 0111.
    void emit(uint32_t b) {
        put(b);
        for (; pending > 0; --pending) put(1 - b);
    }
    // The new high is worked out first because both bounds start from the old low. The product is
    // 32-bit, so with r up to 0x20000 the total must stay below 32768. The model changes last, as
    // a decoder can look the symbol up only in the old one.
    void encode(FrequencyModel* m, int32_t symbol) {
        const int32_t k = m->symbolToIndex[symbol];
        const uint32_t r = high - low, t = m->cumFreq[0];
        high = low + m->cumFreq[k - 1] * r / t;
        low = low + m->cumFreq[k] * r / t;
        for (;;) {
            if (high <= CODE_HALF) emit(0);
            else if (low >= CODE_HALF) { emit(1); low -= CODE_HALF; high -= CODE_HALF; }
            else if (low >= CODE_FIRST_QUARTER && high <= CODE_THIRD_QUARTER) { ++pending; low -= CODE_FIRST_QUARTER; high -= CODE_FIRST_QUARTER; }
            else break;
            low *= 2;
            high *= 2;
        }
        updateModel(m, k);
    }
    // After encode() the interval contains 0x8000 or 0x10000: the bits 01 name the first, 10 the
    // second, and the extra owed bit supplies the second digit. With the 22 zeros that is at least
    // 24 bits, more than the 17 a decoder starts with.
    void flush() {
        ++pending;
        emit(low >= CODE_FIRST_QUARTER ? 1 : 0);
        for (int i = 0; i < 22; ++i) put(0);
    }
};

TEST(ArithEncoder, BatchedOutputMatchesOneBitAtATime) {
    // Long stretches of symbols whose share straddles the middle of the code
    // space owe bits without end (up to hundreds in a row); the rest mixes in
    // ordinary ones. Small buffers put the buffer's end inside every batch.
    for (uint32_t io : {1u, 7u, 4097u, 32768u}) {
        BitByBitEncoder ref;
        int64_t maxOwed = 0;
        ASSERT_EQ(createCodecState(&ref.models, -1, 64, 1), 1);
        Coder enc = Coder::writer(io);
        std::mt19937 rng(io);
        for (int i = 0; i < 60000; ++i) {
            const bool mode = rng() % 3 == 0;
            const int32_t modelIndex =
                mode ? enc.s->mode + MODE_SYMBOL_COUNT * enc.s->prevMode : RUN_MODEL_COLOUR0 + static_cast<int32_t>(rng() % 2);
            FrequencyModel* m = &ref.models->models[modelIndex];
            int32_t symbol = static_cast<int32_t>(rng() % 4 == 0 ? rng() % m->symbolCount : rng() % 3);
            // Of each 192 symbols the first 64 stay random; for the others a symbol is looked for
            // whose share has the middle strictly inside. Widening about the middle keeps it
            // inside, so the symbol settles no bit and owed bits pile up. If none fits, the random
            // one stays.
            if ((i / 64) % 3 != 0) {
                const uint32_t r = ref.high - ref.low, t = m->cumFreq[0];
                for (int32_t k = 1; k <= m->symbolCount; ++k)
                    if (ref.low + m->cumFreq[k] * r / t < CODE_HALF && ref.low + m->cumFreq[k - 1] * r / t > CODE_HALF)
                        symbol = m->indexToSymbol[k];
            }
            ref.encode(m, symbol);
            if (mode) {
                ASSERT_EQ(encodeMode(enc.s, symbol), 1);
            } else {
                ASSERT_EQ(encodeSymbol(enc.s, &enc.s->models[modelIndex], symbol), 1);
            }
            ASSERT_EQ(enc.s->pendingBits, ref.pending) << "symbol " << i;
            maxOwed = std::max<int64_t>(maxOwed, ref.pending);
        }
        ref.flush();
        ASSERT_EQ(flushEncoder(enc.s), 1);
        destroyCodecState(ref.models);
        EXPECT_EQ(enc.bytes(), ref.bytes) << "buffer of " << io;
        EXPECT_GT(maxOwed, 100);  // past what one batch of output takes
    }
}

}  // namespace
