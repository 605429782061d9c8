// The smallest font the usual readers (FreeType, pdf.js, poppler) take as
// TrueType: the tables a font needs to be read (head, hhea, maxp, hmtx, loca,
// glyf, cmap, name, post), no outline in either glyph.
#include "glyphless_font.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace velm::raster {

namespace {

struct Bytes {
    std::string b;
    void u16(uint32_t v) {
        b += char(v >> 8);
        b += char(v);
    }
    void u32(uint32_t v) {
        u16(v >> 16);
        u16(v & 0xffff);
    }
    void zeros(size_t n) { b.append(n, '\0'); }
};

uint32_t checksum(const std::string& data) {
    uint32_t sum = 0;
    for (size_t i = 0; i < data.size(); i += 4) {
        uint32_t word = 0;
        for (size_t k = 0; k < 4; ++k) word = (word << 8) | (i + k < data.size() ? uint8_t(data[i + k]) : 0);
        sum += word;
    }
    return sum;
}

constexpr uint32_t UNITS = GLYPHLESS_UNITS_PER_EM, GLYPHS = 2;
const char* const NAME = GLYPHLESS_NAME;

std::string head() {
    Bytes t;
    t.u32(0x00010000);  // version
    t.u32(0x00010000);  // font revision
    t.u32(0);           // checksum adjustment, filled in at the end
    t.u32(0x5F0F3CF5);  // magic
    t.u16(0x000B);      // baseline at y 0, left sidebearing at x 0, integer scaling
    t.u16(UNITS);
    t.zeros(16);        // created, modified
    t.u16(0);           // x min, y min, x max, y max
    t.u16(uint16_t(GLYPHLESS_DESCENT));
    t.u16(GLYPHLESS_ADVANCE);
    t.u16(GLYPHLESS_ASCENT);
    t.u16(0);           // mac style
    t.u16(8);           // smallest readable size
    t.u16(2);           // direction hint
    t.u16(0);           // short loca offsets
    t.u16(0);           // glyph data format
    return t.b;
}

std::string hhea() {
    Bytes t;
    t.u32(0x00010000);
    t.u16(GLYPHLESS_ASCENT);  // ascender
    t.u16(uint16_t(GLYPHLESS_DESCENT));  // descender
    t.u16(0);      // line gap
    t.u16(GLYPHLESS_ADVANCE);
    t.u16(0);  // min left and right sidebearings, max extent
    t.u16(0);
    t.u16(0);
    t.u16(1);  // caret slope rise, run, offset
    t.u16(0);
    t.u16(0);
    t.zeros(8);
    t.u16(0);  // metric data format
    t.u16(GLYPHS);
    return t.b;
}

std::string maxp() {
    Bytes t;
    t.u32(0x00010000);
    t.u16(GLYPHS);
    t.zeros(8);  // points, contours, composite points and contours
    t.u16(2);    // zones
    t.zeros(16);
    return t.b;
}

std::string hmtx() {
    Bytes t;
    for (uint32_t g = 0; g < GLYPHS; ++g) {
        t.u16(GLYPHLESS_ADVANCE);
        t.u16(0);
    }
    return t.b;
}

std::string loca() {
    Bytes t;
    t.zeros(2 * (GLYPHS + 1));  // every glyph empty
    return t.b;
}

// Windows Unicode, one segment: the end marker, mapping nothing. A PDF's own
// map takes its characters to the blank glyph.
std::string cmap() {
    Bytes t;
    t.u16(0);
    t.u16(1);
    t.u16(3);
    t.u16(1);
    t.u32(12);
    t.u16(4);   // format
    t.u16(24);  // length
    t.u16(0);   // language
    t.u16(2);   // segments x 2
    t.u16(2);   // search range, entry selector, range shift
    t.u16(0);
    t.u16(0);
    t.u16(0xFFFF);  // end
    t.u16(0);
    t.u16(0xFFFF);  // start
    t.u16(1);       // delta
    t.u16(0);       // range offset
    return t.b;
}

std::string name() {
    const std::pair<int, std::string> names[] = {{1, NAME}, {2, "Regular"}, {4, NAME}, {6, NAME}};
    Bytes strings;
    Bytes t;
    t.u16(0);
    t.u16(std::size(names));
    t.u16(6 + 12 * std::size(names));
    for (const auto& [id, text] : names) {
        t.u16(3);
        t.u16(1);
        t.u16(0x409);
        t.u16(id);
        t.u16(2 * text.size());
        t.u16(strings.b.size());
        for (char c : text) strings.u16(uint8_t(c));
    }
    return t.b + strings.b;
}

std::string post() {
    Bytes t;
    t.u32(0x00030000);  // no glyph names
    t.zeros(8);         // italic angle, underline
    t.u32(1);           // fixed pitch
    t.zeros(16);
    return t.b;
}

}  // namespace

std::string glyphlessFont() {
    const std::map<std::string, std::string> tables = {
        {"cmap", cmap()}, {"glyf", std::string(4, '\0')}, {"head", head()}, {"hhea", hhea()}, {"hmtx", hmtx()},
        {"loca", loca()}, {"maxp", maxp()}, {"name", name()}, {"post", post()}};
    const uint16_t count = uint16_t(tables.size());
    uint16_t power = 1, log = 0;
    while (power * 2 <= count) {
        power *= 2;
        ++log;
    }
    Bytes font;
    font.u32(0x00010000);
    font.u16(count);
    font.u16(power * 16);
    font.u16(log);
    font.u16(count * 16 - power * 16);
    size_t offset = 12 + 16 * tables.size();
    std::string body;
    size_t headAt = 0;
    for (const auto& [tag, data] : tables) {  // std::map: sorted by tag, as the directory must be
        font.b += tag;
        font.u32(checksum(data));
        font.u32(uint32_t(offset + body.size()));
        font.u32(uint32_t(data.size()));
        if (tag == "head") headAt = offset + body.size();
        body += data;
        body.append((4 - body.size() % 4) % 4, '\0');
    }
    std::string out = font.b + body;
    const uint32_t adjust = 0xB1B0AFBA - checksum(out);
    for (int k = 0; k < 4; ++k) out[headAt + 8 + k] = char(adjust >> (24 - 8 * k));
    return out;
}

}  // namespace velm::raster
