// The generic region coder: each pixel coded by the MQ arithmetic coder in
// the context of 16 pixels before it (four to its left, seven of the row
// above, five of the row above that). Template 0 with its adaptive pixels
// at (3,-1), (-3,-1), (2,-2) and (-2,-2) makes those a solid window, so the
// context is three shift registers, one a row, moved one pixel along.
// Typical prediction codes a row that repeats the one above as one bit.
#include "jbig2_generic.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace velm::raster::jbig2 {

namespace {

// The coder's probability estimates: for each state, the LPS probability
// (Qe), the next state after an MPS and after an LPS, and whether an LPS
// there swaps which symbol is the more probable.
struct QeEntry {
    uint16_t qe;
    uint8_t nmps, nlps, swap;
};
constexpr QeEntry QE[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

// The context in which typical prediction's bit is coded for template 0.
constexpr uint32_t TYPICAL_CONTEXT = 0x9B25;

// Region flags: arithmetic coding, template 0, typical prediction on.
constexpr uint8_t REGION_FLAGS = 0x08;
// The adaptive pixels, x then y, as signed bytes.
constexpr int8_t ADAPTIVE[8] = {3, -1, -3, -1, 2, -2, -2, -2};

constexpr uint8_t PAGE_INFORMATION = 48, IMMEDIATE_GENERIC_REGION = 38;

// A byte out of the code register, held back one byte so that a carry can
// still reach it; after a 0xFF only seven bits go into the next byte, so a
// carry never passes a 0xFF.
void byteOut(MqCoder& m, std::vector<uint8_t>& out) {
    auto next = [&](int bits) {
        if (m.holding) out.push_back(m.held);
        m.holding = true;
        m.held = uint8_t(m.c >> (27 - bits));
        m.c &= (uint32_t(1) << (27 - bits)) - 1;
        m.ct = bits;
    };
    if (m.held == 0xFF) {
        next(7);
    } else if (m.c < 0x8000000) {
        next(8);
    } else {
        ++m.held;
        if (m.held == 0xFF) {
            m.c &= 0x7FFFFFF;
            next(7);
        } else {
            next(8);
        }
    }
}

// Doubles the interval until it is 0x8000 or more again, the code register
// with it, a byte out whenever a byte's bits are in: all the doublings up to
// the next byte at once.
inline void renormalise(MqCoder& m, std::vector<uint8_t>& out) {
    int shifts = std::countl_zero(m.a) - 16;
    while (shifts >= m.ct) {
        m.a <<= m.ct;
        m.c <<= m.ct;
        shifts -= m.ct;
        byteOut(m, out);
    }
    m.a <<= shifts;
    m.c <<= shifts;
    m.ct -= shifts;
}

inline void encodeBit(MqCoder& m, std::vector<uint8_t>& out, uint32_t context, int bit) {
    uint8_t& state = m.states[context];
    const int index = state >> 1, mps = state & 1;
    const QeEntry& q = QE[index];
    m.a -= q.qe;
    if (bit == mps) {
        if (m.a & 0x8000) {
            m.c += q.qe;
            return;
        }
        // The MPS's interval has become the smaller: the two swap places.
        if (m.a < q.qe) m.a = q.qe;
        else m.c += q.qe;
        state = uint8_t(q.nmps << 1 | mps);
    } else {
        if (m.a < q.qe) m.c += q.qe;
        else m.a = q.qe;
        state = uint8_t(q.nlps << 1 | (q.swap ? 1 - mps : mps));
    }
    renormalise(m, out);
}

// The last bits of the code, chosen so that the decoder, reading 1 bits
// past the end, lands inside the final interval; then the 0xFFAC marker.
void flush(MqCoder& m, std::vector<uint8_t>& out) {
    const uint32_t top = m.c + m.a;
    m.c |= 0xFFFF;
    if (m.c >= top) m.c -= 0x8000;
    m.c <<= m.ct;
    byteOut(m, out);
    m.c <<= m.ct;
    byteOut(m, out);
    // A last 0xFF goes: the marker's 0xFF after it would be read as the
    // marker in its place, leaving the 0xAC unread (which poppler reports as
    // a byte too many), and the marker's 1 bits stand for its own.
    if (m.holding && m.held != 0xFF) out.push_back(m.held);
    m.holding = false;
    out.push_back(0xFF);
    out.push_back(0xAC);
}

void put32(uint8_t* at, uint32_t v) {
    at[0] = uint8_t(v >> 24);
    at[1] = uint8_t(v >> 16);
    at[2] = uint8_t(v >> 8);
    at[3] = uint8_t(v);
}

// A segment header: its number, type, no segments referred to, page 1 (the
// one page of a PDF stream), and the length of its data.
uint8_t* segmentHeader(uint8_t* at, uint32_t number, uint8_t type, uint32_t length) {
    put32(at, number);
    at[4] = type;
    at[5] = 0;
    at[6] = 1;
    put32(at + 7, length);
    return at + 11;
}

void codePixels(GenericEncoder& e) {
    const uint8_t* up2 = e.above2.data();
    const uint8_t* up1 = e.above1.data();
    const uint8_t* row = e.current.data();
    MqCoder& mq = e.mq;
    std::vector<uint8_t>& out = e.out;
    // Bit 0 of each window is the pixel nearest the right: x-1 in this row,
    // x+3 in the row above, x+2 in the row above that.
    uint32_t left = 0;
    uint32_t mid = uint32_t(up1[0] >> 4);
    uint32_t top = uint32_t(up2[0] >> 5);
    // A byte of the row at a time: the pixels that enter the windows
    // for its eight come from that byte of each row above and the next.
    for (uint32_t x0 = 0; x0 < e.width; x0 += 8) {
        const size_t b = x0 >> 3;
        const uint32_t ahead1 = uint32_t(up1[b]) << 8 | up1[b + 1];
        const uint32_t ahead2 = uint32_t(up2[b]) << 8 | up2[b + 1];
        const uint32_t bits = row[b];
        const int n = int(std::min<uint32_t>(8, e.width - x0));
        for (int i = 0; i < n; ++i) {
            const uint32_t bit = (bits >> (7 - i)) & 1;
            encodeBit(mq, out, left | mid << 4 | top << 11, int(bit));
            left = (left << 1 | bit) & 0xF;
            mid = (mid << 1 | ((ahead1 >> (11 - i)) & 1)) & 0x7F;
            top = (top << 1 | ((ahead2 >> (12 - i)) & 1)) & 0x1F;
        }
    }
}

}  // namespace

std::array<uint8_t, HEADER_BYTES> pageHeader(uint32_t width, uint32_t height, uint64_t codeBytes) {
    if (codeBytes > MAX_CODE_BYTES) throw std::length_error("a page's JBIG2 code past 4 GiB");
    std::array<uint8_t, HEADER_BYTES> h{};
    uint8_t* at = segmentHeader(h.data(), 0, PAGE_INFORMATION, 19);
    put32(at, width);
    put32(at + 4, height);
    // Resolution unknown (the PDF page's size says it), and the page
    // eventually lossless; default pixel 0, combined by OR, not striped.
    put32(at + 8, 0);
    put32(at + 12, 0);
    at[16] = 0x01;
    at[17] = at[18] = 0;
    at = segmentHeader(at + 19, 1, IMMEDIATE_GENERIC_REGION, uint32_t(codeBytes + 26));
    put32(at, width);
    put32(at + 4, height);
    put32(at + 8, 0);
    put32(at + 12, 0);
    at[16] = 0;  // combined with the page by OR
    at[17] = REGION_FLAGS;
    std::memcpy(at + 18, ADAPTIVE, sizeof ADAPTIVE);
    return h;
}

void begin(GenericEncoder& e, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) throw std::invalid_argument("a JBIG2 page of no pixels");
    e.width = width;
    e.height = height;
    e.rows = 0;
    e.rowBytes = (size_t(width) + 7) / 8;
    // Two spare bytes: the context reaches four pixels past the last.
    e.above2.assign(e.rowBytes + 2, 0);
    e.above1.assign(e.rowBytes + 2, 0);
    e.current.assign(e.rowBytes + 2, 0);
    e.lastTypical = false;
    e.mq = MqCoder{};
    e.mq.states.assign(size_t(1) << 16, 0);
    e.out.clear();
}

void codeRow(GenericEncoder& e, const uint8_t* row) {
    if (e.rows >= e.height) throw std::logic_error("a JBIG2 page given more rows than its height");
    std::memcpy(e.current.data(), row, e.rowBytes);
    if (e.width % 8) e.current[e.rowBytes - 1] &= uint8_t(0xFF << (8 - e.width % 8));
    const bool typical = std::memcmp(e.current.data(), e.above1.data(), e.rowBytes) == 0;
    encodeBit(e.mq, e.out, TYPICAL_CONTEXT, typical != e.lastTypical);
    e.lastTypical = typical;
    if (!typical) codePixels(e);
    std::swap(e.above2, e.above1);
    std::swap(e.above1, e.current);
    ++e.rows;
}

void finish(GenericEncoder& e) {
    if (e.rows < e.height) {
        const std::vector<uint8_t> white(e.rowBytes, 0);
        while (e.rows < e.height) codeRow(e, white.data());
    }
    flush(e.mq, e.out);
}

std::vector<uint8_t> encodePage(const uint8_t* bits, uint32_t width, uint32_t height, size_t stride) {
    GenericEncoder e;
    begin(e, width, height);
    std::vector<uint8_t> code;
    for (uint32_t y = 0; y < height; ++y) {
        codeRow(e, bits + y * stride);
        code.insert(code.end(), e.out.begin(), e.out.end());
        e.out.clear();
    }
    finish(e);
    code.insert(code.end(), e.out.begin(), e.out.end());
    const auto header = pageHeader(width, height, code.size());
    code.insert(code.begin(), header.begin(), header.end());
    return code;
}

}  // namespace velm::raster::jbig2
