/*
 * Decodes the coded rows of a described file again, from the first byte of the stream, and puts
 * what goes wrong into words, with a row where one applies. checkStream drives a codec state over
 * its own descriptor and returns as soon as decoding cannot go on. A row that decodes with damage
 * is noted, and the rows after it are still decoded. When the rows hold no damage, the decoder's
 * final position tells where the code ended, and the bytes from there on are checked.
 */
#include "stream_check.h"

#include "arith_decoder.h"
#include "change_list.h"
#include "codec_state.h"
#include "row_decoder.h"
#include "velm/kernel.h"

#include <fstream>
#include <vector>

namespace velm::tool {

using namespace velm::codec;

namespace {

// Several bits may be set at once; the first match in this order gives the text. The last text
// stands for whatever is left, so call this with a non-zero value.
std::string damageText(uint32_t damage) {
    if (damage & DAMAGE_VERTICAL_BACKWARDS) return "a vertical mode puts a1 left of a0";
    if (damage & DAMAGE_ROW_OVERRUN) return "a vertical mode puts a1 past the row end";
    if (damage & DAMAGE_RUN_CLIPPED) return "a horizontal run passes the row end";
    return "an empty span inside the row";
}

struct Decoder {
    int32_t file = -1;
    CodecState* state = nullptr;
    // The state was created on this descriptor, so it goes first and the descriptor is closed
    // after it.
    ~Decoder() {
        if (state) destroyCodecState(state);
        if (file != -1) kernelClose(file);
    }
};

}  // namespace

StreamReport checkStream(const ImageDescription& d) {
    StreamReport report;
    // What precedes the stream is header. The subtraction is unsigned, so streamSize must not
    // exceed fileSize.
    const uint64_t headerSize = d.fileSize - d.streamSize;
    Decoder dec;
    dec.file = kernelOpen(toUtf16(d.path).c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
    if (dec.file == -1) {
        report.problem = "cannot open";
        return report;
    }
    kernelSeek(dec.file, static_cast<int32_t>(headerSize), 0, KERNEL_SEEK_SET);
    if (createCodecState(&dec.state, dec.file, d.width, 65536) != 1) {
        report.problem = "too wide to decode";
        return report;
    }
    CodecState* s = dec.state;
    std::vector<int32_t> a(s->changeCapacity), b(s->changeCapacity);
    std::vector<uint8_t> runRow(runRowCapacity(d.width));
    // The state borrows both buffers, so the vectors must outlive the decoding and must not be
    // resized.
    s->refChanges = a.data();
    s->curChanges = b.data();
    if (startDecoding(s) != 1) {
        report.problem = "coded data ends before it starts";
        report.row = 0;
        return report;
    }
    for (uint32_t y = 0; y < d.height; ++y) {
        if (decodeRow(s, runRow.data()) != 1) {
            report.problem = "coded data ends early";
            report.row = y;
            return report;
        }
        // The first damaged row is the one reported; later rows still count in rowsDecoded.
        if (s->rowDamage != 0 && report.problem.empty()) {
            report.problem = damageText(s->rowDamage);
            report.row = y;
        }
        report.rowsDecoded = y + 1;
    }
    if (!report.problem.empty()) return report;
    if (d.height > 0) {
        report.row = d.height - 1;
        report.afterRow = true;
    }

    // The decoder has taken c + 15 bits of a stream whose encoder wrote c
    // bits and then zeros up to the end of the byte holding bit c + 21.
    const int32_t position = kernelSeek(dec.file, 0, 0, KERNEL_SEEK_CUR);
    // The descriptor is ahead of the decoder by what still waits in the input buffer, ioFill -
    // ioPos bytes.
    const uint64_t bytesTaken = uint64_t(uint32_t(position)) - headerSize - (s->ioFill - s->ioPos);
    int trailing = 0;
    // Counts the bits below the mask, those of the current byte not yet used. A mask of 0x10 gives
    // 4, so 10 bytes taken are 80 - 4 = 76 bits.
    for (uint8_t m = s->bitMask; m > 1; m >>= 1) ++trailing;
    const uint64_t bitsTaken = bytesTaken * 8 - trailing;
    const uint64_t c = bitsTaken - 15;
    report.expectedBytes = (c + 22) / 8;
    if (d.streamSize < report.expectedBytes) {
        report.problem = "the stream lacks " + std::to_string(report.expectedBytes - d.streamSize) + " byte(s) at its end";
        return report;
    }
    if (d.streamSize > report.expectedBytes) {
        report.problem = std::to_string(d.streamSize - report.expectedBytes) + " byte(s) follow the end of the stream";
        return report;
    }
    std::ifstream in(d.path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(headerSize + c / 8));
    std::vector<char> tail(static_cast<size_t>(report.expectedBytes - c / 8));
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    for (size_t i = 0; i < tail.size(); ++i) {
        uint8_t byte = static_cast<uint8_t>(tail[i]);
        // The first byte may still hold the last bits of the code. With c = 83, c % 8 is 3 and the
        // mask 0x1F keeps the five bits after them.
        if (i == 0) byte &= static_cast<uint8_t>(0xFF >> (c % 8));
        if (byte != 0) {
            report.problem = "non-zero bits after the end of the code";
            return report;
        }
    }
    report.row.reset();
    return report;
}

}  // namespace velm::tool
