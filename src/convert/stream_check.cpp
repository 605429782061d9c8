/*
 * Decodes a coded stream row by row and reports the first thing wrong with it, then compares the
 * length the decoder needed with the length the file has. Findings come back in the report instead
 * of being thrown. The order matters: the length and tail checks use the decoder's state after the
 * last row, so they run only when all rows decoded without damage.
 */
#include "stream_check.h"

#include "codec_state.h"
#include "row_decoder.h"
#include "stream_end.h"
#include "velm/kernel.h"

#include <vector>

namespace velm::tool {

using namespace velm::codec;

namespace {

// damage is a set of bits and more than one may be set; the first match in this order is named,
// and the last text covers whatever remains.
std::string damageText(uint32_t damage) {
    if (damage & DAMAGE_NO_PROGRESS) return "the row takes more symbols than its width allows, or a step moves nothing";
    if (damage & DAMAGE_VERTICAL_BACKWARDS) return "a vertical mode puts a1 left of a0";
    if (damage & DAMAGE_ROW_OVERRUN) return "a vertical mode puts a1 past the row end";
    if (damage & DAMAGE_RUN_CLIPPED) return "a horizontal run passes the row end";
    return "an empty span inside the row";
}

// Releases both on every early return of checkStream(), the state before the file it was created
// on.
struct Decoder {
    int32_t file = -1;
    CodecState* state = nullptr;
    ~Decoder() {
        if (state) destroyCodecState(state);
        if (file != -1) kernelClose(file);
    }
};

}  // namespace

StreamReport checkStream(const ImageDescription& d) {
    StreamReport report;
    if (d.bitsPerPixel != 1) {
        report.problem = "bits per pixel is " + std::to_string(d.bitsPerPixel) + "; a bilevel file has 1";
        return report;
    }
    // What is not stream is header: a file of 1028 bytes with a 1000-byte stream starts its data
    // at 28.
    const uint64_t headerSize = d.fileSize - d.streamSize;
    Decoder dec;
    dec.file = kernelOpen(toUtf16(d.path).c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
    if (dec.file == -1) {
        report.problem = "cannot open";
        return report;
    }
    kernelSeek(dec.file, static_cast<int32_t>(uint32_t(headerSize)), static_cast<int32_t>(uint32_t(headerSize >> 32)),
               KERNEL_SEEK_SET);
    if (createCodecState(&dec.state, dec.file, d.width, 65536) != 1) {
        report.problem = "too wide to decode";
        return report;
    }
    CodecState* s = dec.state;
    std::vector<int32_t> a(s->changeCapacity), b(s->changeCapacity);
    std::vector<uint8_t> runRow(runRowCapacity(d.width));
    s->refChanges = a.data();
    s->curChanges = b.data();
    if (startDecoding(s) != 1) {
        report.problem = "coded data ends before it starts";
        report.row = 0;
        return report;
    }
    // Stops at the first damage, as a load does: what follows a damaged
    // row is decoded against a reference that is not the file's.
    for (uint32_t y = 0; y < d.height; ++y) {
        const int32_t r = decodeRow(s, runRow.data());
        // Damage can be flagged on a row that still decodes, so both are tested; when both show,
        // the damage is the more precise text.
        if (r != 1 || s->rowDamage != 0) {
            report.problem = s->rowDamage != 0 ? damageText(s->rowDamage) : "coded data ends early";
            report.row = y;
            return report;
        }
        report.rowsDecoded = y + 1;
    }
    // The checks from here on concern the end of the stream, so they are reported as lying behind
    // the last row. The row is cleared again if none of them finds anything.
    if (d.height > 0) {
        report.row = d.height - 1;
        report.afterRow = true;
    }

    // Where the flush of the stream's encoder put its end, from what the
    // decoder has taken.
    const int32_t position = kernelSeek(dec.file, 0, 0, KERNEL_SEEK_CUR);
    const StreamEnd end = decoderStreamEnd(s, uint64_t(uint32_t(position)) - headerSize);
    report.expectedBytes = end.streamBytes;
    // A stream of 998 bytes whose symbols call for 1000 lacks 2. This goes first, as the
    // subtraction further down relies on the stream being at least as long as expected.
    if (d.streamSize < report.expectedBytes) {
        report.problem = "the stream lacks " + std::to_string(report.expectedBytes - d.streamSize) + " byte(s) at its end";
        return report;
    }
    if (!decoderTailIsClear(s)) {
        report.problem = "non-zero bits after the end of the code";
        return report;
    }
    if (d.streamSize > report.expectedBytes) {
        report.problem = std::to_string(d.streamSize - report.expectedBytes) + " byte(s) follow the end of the stream";
        // Reached only after the length and the tail bits have passed, so the extra bytes are the
        // sole finding.
        report.trailingOnly = true;
        return report;
    }
    report.row.reset();
    return report;
}

}  // namespace velm::tool
