#include "row_encoder.h"

#include "encoder_registers.h"
#include "codec_results.h"
#include "coder_constants.h"
#include "wide_instructions.h"

#include <algorithm>
#include <cstring>

namespace velm::codec {

int32_t nextChange(const uint8_t* row, int32_t start, int32_t end, int32_t colour) {
    if (start >= end) return start;
    // Same-colour pixels from the top bit down: the leading zeros of a
    // big-endian word with the colour flipped to 0, 8 bytes at a time and
    // the row's last 8 bytes for the rest; the byte table of the colour for
    // rows of fewer bytes. Only the bytes that hold pixels of [start, end)
    // are read. The pixels before the position looked from shift out, and
    // the zeros that come in below are never taken for a change, since they
    // lie past the word.
    const uint64_t flip = colour != 0 ? ~uint64_t(0) : 0;
    const int32_t lastByte = (end - 1) >> 3;
    if (lastByte >= 7) {
        int32_t from = start;
        int32_t byte = start >> 3;
        if (byte + 7 <= lastByte) {
            const uint64_t word = (loadBigEndian64(row + byte) ^ flip) << (start & 7);
            if (word != 0) return std::min(start + __builtin_clzll(word), end);
            for (byte += 8; byte + 7 <= lastByte; byte += 8) {
                const uint64_t next = loadBigEndian64(row + byte) ^ flip;
                if (next != 0) return std::min(8 * byte + __builtin_clzll(next), end);
            }
            if (byte > lastByte) return end;
            from = 8 * byte;
        }
        const int32_t base = lastByte - 7;
        const uint64_t word = (loadBigEndian64(row + base) ^ flip) << (from - 8 * base);
        return word != 0 ? std::min(from + __builtin_clzll(word), end) : end;
    }
    const uint8_t* const table = colour != 0 ? highOnesTable.data() : highZerosTable.data();
    int32_t byte = start >> 3;
    const int32_t b = start & 7;
    const int32_t t = table[static_cast<uint8_t>(row[byte] << b)];
    if (t < 8 - b) return std::min(start + t, end);
    for (++byte; byte <= lastByte; ++byte) {
        const int32_t n = table[row[byte]];
        if (n < 8) return std::min(8 * byte + n, end);
    }
    return end;
}

namespace {

// nextChange with its common case inline: the change lies in the first
// word looked at.
inline int32_t findChange(const uint8_t* row, int32_t start, int32_t end, int32_t colour) {
    const int32_t lastByte = (end - 1) >> 3;
    if (start < end && lastByte >= 7) {
        const int32_t base = std::min(start >> 3, lastByte - 7);
        const uint64_t flip = colour != 0 ? ~uint64_t(0) : 0;
        const uint64_t word = (loadBigEndian64(row + base) ^ flip) << (start - 8 * base);
        if (word != 0) return std::min(start + __builtin_clzll(word), end);
        if (base == lastByte - 7) return end;
    }
    return nextChange(row, start, end, colour);
}

inline int32_t encodeRunWith(CodecState* state, EncoderRegisters* coder, FrequencyModel* model, int32_t n) {
    int32_t r;
    while (n >= 2624) {
        r = encodeWith<RUN_ALPHABET>(state, coder, model, RUN_MAKEUP_LONGEST);
        if (r != FLT_SUCCESS) return r;
        n -= 2560;
    }
    if (n >= 64) {
        r = encodeWith<RUN_ALPHABET>(state, coder, model, n / 64 + 63);
        if (r != FLT_SUCCESS) return r;
        n %= 64;
    }
    return encodeWith<RUN_ALPHABET>(state, coder, model, n);
}

}  // namespace

int32_t encodeRun(CodecState* state, FrequencyModel* model, int32_t n) {
    EncoderRegisters coder;
    loadEncoder(state, &coder);
    const int32_t r = encodeRunWith(state, &coder, model, n);
    if (r == FLT_SUCCESS) storeEncoder(state, &coder);
    return r;
}

namespace {

// The loop itself, inlined into both builds.
[[gnu::always_inline]] inline int32_t encodeRowBody(CodecState* state, const uint8_t* row) {
    const int32_t width = state->width;
    const uint8_t* const ref = state->refRow;
    int32_t a0 = 0;
    int32_t c = 0;  // the imaginary pixel before the row has colour 0
    int32_t a1 = findChange(row, 0, width, 0);
    int32_t b1 = findChange(ref, 0, width, 0);
    int32_t b2 = -1;  // not yet found

    // What the last search learnt of the reference row, for the next one:
    // it holds one colour (refColour) on [known, b1) and the other on
    // [b1, b2), so its only changes in (known, b2] are at b1 and at b2
    // (b1 to the other colour, b2 back; width where there is none).
    int32_t known = 0;
    int32_t refColour = 0;
    // On a failure the coder has already given its registers back.
    EncoderRegisters coder;
    loadEncoder(state, &coder);
    uint32_t modes = 0;

    for (;;) {
        ++modes;
        // The reference pixel at b1 has the colour other than refColour.
        if (b2 < 0) b2 = b1 >= width ? width : findChange(ref, b1, width, 1 - refColour);
        int32_t r;
        if (b2 < a1) {
            r = encodeModeWith(state, &coder, MODE_PASS);
            if (r != FLT_SUCCESS) return r;
            a0 = b2;  // b2 < a1: the colour runs on
        } else if (b1 - a1 >= -3 && b1 - a1 <= 3) {
            r = encodeModeWith(state, &coder, b1 - a1 + 4);
            if (r != FLT_SUCCESS) return r;
            a0 = a1;
            c = 1 - c;  // a1 is the first pixel of the other colour
        } else {
            const int32_t a2 = a1 == width ? width : findChange(row, a1, width, 1 - c);
            r = encodeModeWith(state, &coder, MODE_HORIZONTAL);
            if (r != FLT_SUCCESS) return r;
            r = encodeRunWith(state, &coder, &state->models[RUN_MODEL_COLOUR0 + c], a1 - a0);
            if (r != FLT_SUCCESS) return r;
            r = encodeRunWith(state, &coder, &state->models[RUN_MODEL_COLOUR1 - c], a2 - a1);
            if (r != FLT_SUCCESS) return r;
            a0 = a2;  // back to the colour of a0
        }

        if (a0 >= width) {
            storeEncoder(state, &coder);
            state->codedChanges += modes;
            // Width 0 has no bytes, and the host may hand no buffer for them.
            if (state->rowBytes > 0) std::memcpy(state->refRow, row, static_cast<size_t>(state->rowBytes));
            return FLT_SUCCESS;
        }

        // c is the colour of the pixel at a0, which each mode's move keeps
        // track of without reading it.
        a1 = findChange(row, a0, width, c);

        // b1 is the first reference change right of a0 to colour 1 - c, and
        // b2 the change after it. Within the known stretch the changes right
        // of a0 are b1 (to 1 - refColour) then b2 (to refColour): after a
        // vertical mode one of them is the new b1 and only b2 is searched.
        if (a0 >= known && a0 < b1 && c == refColour) {
            // b1 and b2 stand.
        } else if (a0 >= known && a0 < b2 && c != refColour) {
            known = b1;
            refColour = c;
            b1 = b2;
            b2 = -1;
        } else {
            known = findChange(ref, a0, width, 1 - c);  // first reference pixel of colour c
            refColour = c;
            b1 = findChange(ref, known, width, c);
            b2 = -1;
        }
    }
}

#if VELM_WIDE_ROW_LOOPS
VELM_WIDE_TARGET int32_t encodeRowWide(CodecState* state, const uint8_t* row) { return encodeRowBody(state, row); }
#endif

}  // namespace

int32_t encodeRow(CodecState* state, const uint8_t* row) {
#if VELM_WIDE_ROW_LOOPS
    if (state->wideRowLoops > 0) return encodeRowWide(state, row);
    if (state->wideRowLoops < 0) chooseRowLoops(state);
#endif
    return encodeRowBody(state, row);
}

}  // namespace velm::codec
