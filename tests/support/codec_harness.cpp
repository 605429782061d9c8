/*
 * Runs the codec over whole images, row by row, with the stream in a kernel file. Both directions
 * keep one order: open the file, create the state, apply any forced row-loop build, attach row
 * storage that belongs to the calling function, start, process rows while the result is 1, then
 * destroy the state and close the file. The RunRow helpers turn decoded rows back into packed
 * pixels for comparison.
 */
#include "codec_harness.h"

#include "arith_decoder.h"
#include "arith_encoder.h"
#include "change_list.h"
#include "codec_state.h"
#include "row_decoder.h"
#include "row_encoder.h"
#include "temp_files.h"
#include "wide_instructions.h"
#include "velm/kernel.h"

#include <cstring>

using namespace velm::codec;

namespace velm::test {

namespace {

// Shared by encoding and decoding; a negative value leaves the state as its creation set it.
int32_t chosenRowLoops = -1;

// Has to follow createCodecState, whose own choice it replaces, and both callers run it before
// coding starts.
void applyRowLoopsChoice(CodecState* state) {
    if (chosenRowLoops >= 0) state->wideRowLoops = chosenRowLoops;
}

}  // namespace

// Saves the choice in force so that the destructor can put it back; nested objects therefore have
// to end in reverse order.
RowLoopsChoice::RowLoopsChoice(int32_t wide) : before(chosenRowLoops) { chosenRowLoops = wide; }
RowLoopsChoice::~RowLoopsChoice() { chosenRowLoops = before; }

std::vector<int32_t> rowLoopBuilds() {
    if (probeWideInstructions() != 0) return {0, 1};
    return {0};
}

// Returns -14 when the file can't be opened; otherwise the first result that isn't 1, from
// creation, a row or the flush, ends the work and is returned.
int32_t encodeImageFile(const BilevelImage& img, const std::string& path, uint32_t ioCapacity) {
    const std::u16string name = utf16(path);
    const int32_t file = kernelOpen(name.c_str(), KERNEL_OPEN_READ_WRITE | KERNEL_OPEN_CREATE, KERNEL_MODE_WRITE);
    if (file == -1) return -14;
    CodecState* state = nullptr;
    int32_t r = createCodecState(&state, file, img.width, ioCapacity);
    if (r == 1) {
        applyRowLoopsChoice(state);
        // The extra byte in front makes refRow[-1] a readable zero, and the zeroed rest gives the
        // first row a blank reference. The vector outlives the state that points into it.
        std::vector<uint8_t> ref(img.rowBytes() + 1, 0);
        state->refRowStorage = ref.data();
        state->refRow = ref.data() + 1;
        startEncoding(state);
        for (uint32_t y = 0; y < img.height && r == 1; ++y) r = encodeRow(state, img.row(y));
        if (r == 1) r = flushEncoder(state);
        destroyCodecState(state);
    }
    kernelClose(file);
    return r;
}

std::vector<uint8_t> encodeImage(const BilevelImage& img) {
    const std::string path = tempPath("stream.bin");
    if (encodeImageFile(img, path) != 1) return {};
    return readFile(path);
}

// A RunRow is a 4-byte count followed by 16-bit run lengths, low byte first: a count of 2 and the
// bytes 05 00 2C 01 give the runs 5 and 300. The count is trusted here, so check the row
// beforehand.
std::vector<uint32_t> runRowRuns(const uint8_t* runRow) {
    int32_t count;
    std::memcpy(&count, runRow, 4);
    std::vector<uint32_t> runs;
    for (int32_t i = 0; i < count; ++i) runs.push_back(runRow[4 + 2 * i] | (runRow[5 + 2 * i] << 8));
    return runs;
}

// Runs alternate in colour, starting with 0. For width 10 the runs 3, 4, 3 set pixels 3 to 6,
// giving the bytes 1E 00. Nothing here stops a run from passing the width, so callers pass rows
// that checkRunRow accepted.
void runRowToPacked(const uint8_t* runRow, uint32_t width, uint8_t* packed) {
    if (width == 0) return;
    std::memset(packed, 0, (width + 7) / 8);
    uint32_t x = 0;
    int colour = 0;
    for (uint32_t run : runRowRuns(runRow)) {
        if (colour)
            for (uint32_t i = 0; i < run; ++i, ++x) packed[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        else
            x += run;
        colour ^= 1;
    }
}

DecodeOutcome decodeImageFile(const std::string& path, uint32_t width, uint32_t height, uint32_t ioCapacity,
                              bool keepPixels) {
    DecodeOutcome out;
    if (keepPixels) out.image = blankImage(width, height);
    const std::u16string name = utf16(path);
    const int32_t file = kernelOpen(name.c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
    if (file == -1) { out.result = -10; return out; }
    CodecState* state = nullptr;
    out.result = createCodecState(&state, file, width, ioCapacity);
    if (out.result == 1) {
        applyRowLoopsChoice(state);
        // The lists are sized from changeCapacity, so they can't be made before the state exists.
        std::vector<int32_t> a(state->changeCapacity), b(state->changeCapacity);
        state->refChanges = a.data();
        state->curChanges = b.data();
        out.result = startDecoding(state);
        std::vector<uint8_t> runRow(runRowCapacity(width));
        for (uint32_t y = 0; y < height && out.result == 1; ++y) {
            out.result = decodeRow(state, runRow.data());
            if (out.result != 1) break;
            if (keepPixels) out.rowDamage.push_back(state->rowDamage);
            const std::string bad = checkRunRow(runRow.data(), width);
            // Just the first malformed row is described. Decoding goes on after it, and its pixels
            // stay 0 in the image while it still counts in rowsDecoded.
            if (!bad.empty() && out.invalidRunRow.empty()) out.invalidRunRow = "row " + std::to_string(y) + ": " + bad;
            if (bad.empty() && keepPixels) runRowToPacked(runRow.data(), width, out.image.row(y));
            ++out.rowsDecoded;
        }
        destroyCodecState(state);
    }
    kernelClose(file);
    return out;
}

}  // namespace velm::test
