// A page as one lossless JBIG2 generic region, in the form a PDF stream with
// /JBIG2Decode holds it: a page information segment, then an immediate
// generic region segment covering the page (arithmetic coding, template 0
// with its adaptive pixels where they usually sit, typical prediction), with
// no file header, no end-of-page and no end-of-file segment, and no globals.
//
// Rows go in one at a time, top first, as packed 1-bit rows (MSB first, 1 =
// black); the coder keeps the two rows above the one it codes and nothing
// more of the page. The code comes out as it is made, for the caller to
// store; the segment headers before it are written once the code's length
// is known.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velm::raster::jbig2 {

// The bytes of the two segment headers (and the region's own header) that
// precede the arithmetic code: the page information segment (11 + 19) and
// the generic region segment's header, region information, flags and
// adaptive pixels (11 + 17 + 1 + 8).
inline constexpr size_t HEADER_BYTES = 67;

// The longest code one page may have: a segment's length is 32 bits, and the
// region's own header counts in it.
inline constexpr uint64_t MAX_CODE_BYTES = 0xFFFFFFFEu - 26;

// The headers of a width x height page whose arithmetic code is
// `codeBytes` long (at most MAX_CODE_BYTES).
std::array<uint8_t, HEADER_BYTES> pageHeader(uint32_t width, uint32_t height, uint64_t codeBytes);

// The MQ arithmetic coder's state: the interval (a), the code register (c),
// the bits left before a byte goes out (ct), the byte held back for a carry
// (held) and one probability state a context (index << 1 | MPS).
struct MqCoder {
    uint32_t a = 0x8000, c = 0;
    int ct = 12;
    uint8_t held = 0;
    bool holding = false;  // the first byte out is the coder's lead-in, not code
    std::vector<uint8_t> states;
};

// The generic region coder of one page: rows `above2` and `above1` are the
// two previous rows (all 0 above the page), each with two spare bytes of 0
// after the row so that the context may look past its right edge.
struct GenericEncoder {
    uint32_t width = 0, height = 0, rows = 0;
    size_t rowBytes = 0;
    std::vector<uint8_t> above2, above1, current;
    bool lastTypical = false;
    MqCoder mq;
    // Code made and not yet taken by the caller.
    std::vector<uint8_t> out;
};

// Starts a page (width and height at least 1).
void begin(GenericEncoder& e, uint32_t width, uint32_t height);
// Codes the next row: (width + 7) / 8 packed bytes; bits past the width are
// ignored. A page takes exactly `height` rows.
void codeRow(GenericEncoder& e, const uint8_t* row);
// Codes any rows not given as white, and ends the code with its marker.
void finish(GenericEncoder& e);

// A whole page in memory (rows `stride` bytes apart): the headers and code,
// as a PDF stream holds them.
std::vector<uint8_t> encodePage(const uint8_t* bits, uint32_t width, uint32_t height, size_t stride);

}  // namespace velm::raster::jbig2
