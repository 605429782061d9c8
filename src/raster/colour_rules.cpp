// The colour rules (colour_rules.hpp): exact integer arithmetic at the
// image's own precision, so that every container and the browser give the
// same bits for the same pixels.
#include "colour_rules.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace velm::colour {

namespace {

// Brings one pixel to three levels without alpha. One or two channels are grey, repeated as r, g
// and b; with two or four the last is alpha, blended over white.
template <class Sample>
Level levelOf(const Sample* samples, uint32_t x, const Layout& layout) {
    const unsigned n = layout.channels;
    const Sample* p = samples + size_t(x) * n;
    const uint64_t max = layout.maxValue;
    const bool colour = n >= 3;
    uint64_t r = p[0], g = colour ? p[1] : p[0], b = colour ? p[2] : p[0];
    if (n == 2 || n == 4) {
        // Over white: c a + max (max - a), back to 0..max, nearest.
        const uint64_t a = p[n - 1] > max ? max : p[n - 1];
        // With max 255, a level of 100 at alpha 128 gives (12800 + 32385 + 127) / 255 = 177.
        // Adding max / 2 makes the division round to nearest.
        auto over = [&](uint64_t c) { return (c * a + max * (max - a) + max / 2) / max; };
        r = over(r), g = over(g), b = over(b);
    }
    return Level{uint32_t(r), uint32_t(g), uint32_t(b)};
}

// Marks the pixels darker than t as 1, leftmost pixel in the top bit. Clearing the row first lets
// the loop set bits only and leaves the padding zero: 10 pixels take 2 bytes, the last 6 bits
// unused.
template <class Sample>
void threshold(const Sample* samples, uint32_t width, const Layout& layout, int t, uint8_t* packed) {
    std::memset(packed, 0, (size_t(width) + 7) / 8);
    for (uint32_t x = 0; x < width; ++x)
        if (isBelow(levelOf(samples, x, layout), layout.maxValue, t)) packed[x >> 3] |= uint8_t(0x80 >> (x & 7));
}

// The pixel's alpha as compositing takes it (at most maxValue).
template <class Sample>
uint32_t alphaOf(const Sample* samples, uint32_t x, const Layout& layout) {
    const Sample a = samples[size_t(x) * layout.channels + layout.channels - 1];
    return a > layout.maxValue ? layout.maxValue : a;
}

template <class Sample>
bool twoColours(TwoColours& s, const Sample* samples, uint32_t width, uint8_t* packed, uint32_t* thirdAt) {
    std::memset(packed, 0, (size_t(width) + 7) / 8);
    const bool alpha = s.layout.channels == 2 || s.layout.channels == 4;
    for (uint32_t x = 0; x < width; ++x) {
        if (alpha && !s.alphaVaried) {
            const uint32_t a = alphaOf(samples, x, s.layout);
            if (!s.firstAlpha) s.firstAlpha = a;
            else if (a != *s.firstAlpha) s.alphaVaried = true;
        }
        const Level c = levelOf(samples, x, s.layout);
        if (!s.first) s.first = c;
        if (c == *s.first) continue;
        if (!s.second) s.second = c;
        else if (c != *s.second) {
            if (thirdAt) *thirdAt = x;
            return false;
        }
        packed[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    return true;
}

}  // namespace

Level pixelLevel(const uint16_t* samples, uint32_t x, const Layout& layout) { return levelOf(samples, x, layout); }
Level pixelLevel(const uint8_t* samples, uint32_t x, const Layout& layout) { return levelOf(samples, x, layout); }

uint64_t luminance1000(const Level& c) { return velm::luminance1000(c.r, c.g, c.b); }

// Both sides are multiplied out in 64 bits. At maxValue 65535 and t 128 the limit is a
// luminance1000 of 32896000, and a pixel exactly there is not below.
bool isBelow(const Level& c, uint32_t maxValue, int t) {
    if (t <= 0) return false;
    // luminance / 1000 / maxValue * 255 < t, without rounding anything.
    return luminance1000(c) * 255 < uint64_t(t) * 1000 * (maxValue ? maxValue : 1);
}

// Scales to 0..255, rounding to nearest: of 65535, level 128 becomes 0 and level 129 becomes 1. A
// maximum of 0 is taken as 1 to avoid dividing by zero.
Colour toColour(const Level& c, uint32_t maxValue) {
    const uint64_t max = maxValue ? maxValue : 1;
    auto eight = [&](uint32_t v) { return uint8_t((uint64_t(v) * 255 + max / 2) / max); };
    return Colour{eight(c.r), eight(c.g), eight(c.b)};
}

std::array<Colour, 2> distinctColours(const Level& a, const Level& b, uint32_t maxValue) {
    std::array<Colour, 2> c{toColour(a, maxValue), toColour(b, maxValue)};
    if (c[0] != c[1] || (a.r == b.r && a.g == b.g && a.b == b.b)) return c;
    const int64_t max = maxValue ? maxValue : 1;
    auto split = [&](uint32_t va, uint32_t vb, uint8_t& ca, uint8_t& cb) {
        if (va == vb) return;
        // The lower takes the lower of the two distinct values next to their
        // common rounding r, whichever pair, (r - 1, r) or (r, r + 1), is
        // nearer to both (distances times maxValue, in integers).
        const bool aLow = va < vb;
        const int64_t lo = int64_t(aLow ? va : vb) * 255, hi = int64_t(aLow ? vb : va) * 255;
        const int64_t r = ca;
        const int64_t down = r >= 1 ? std::llabs(lo - (r - 1) * max) + std::llabs(hi - r * max) : INT64_MAX;
        const int64_t up = r <= 254 ? std::llabs(lo - r * max) + std::llabs(hi - (r + 1) * max) : INT64_MAX;
        const int64_t low = down <= up ? r - 1 : r;
        (aLow ? ca : cb) = uint8_t(low);
        (aLow ? cb : ca) = uint8_t(low + 1);
    };
    split(a.r, b.r, c[0].r, c[1].r);
    split(a.g, b.g, c[0].g, c[1].g);
    split(a.b, b.b, c[0].b, c[1].b);
    return c;
}

void thresholdRow(const uint16_t* samples, uint32_t width, const Layout& layout, int t, uint8_t* packed) {
    threshold(samples, width, layout, t, packed);
}
void thresholdRow(const uint8_t* samples, uint32_t width, const Layout& layout, int t, uint8_t* packed) {
    threshold(samples, width, layout, t, packed);
}

bool twoColourRow(TwoColours& s, const uint16_t* samples, uint32_t width, uint8_t* packed, uint32_t* thirdAt) {
    return twoColours(s, samples, width, packed, thirdAt);
}
bool twoColourRow(TwoColours& s, const uint8_t* samples, uint32_t width, uint8_t* packed, uint32_t* thirdAt) {
    return twoColours(s, samples, width, packed, thirdAt);
}

int inkBitOf(const Level& a, const Level& b, uint32_t maxValue) {
    const uint64_t la = velm::luminance1000(toColour(a, maxValue)), lb = velm::luminance1000(toColour(b, maxValue));
    if (la != lb) return inkBitOfLuminances(la, lb);
    return inkBitOfLuminances(luminance1000(a), luminance1000(b));
}

// Puts paper at index 0 and ink at index 1. A light colour becomes the paper, with black as the
// unused ink; a dark one becomes the ink on white paper.
std::array<Colour, 2> oneColourPage(const Colour& c) {
    const bool light = velm::luminance1000(c) >= 128 * 1000;
    return light ? std::array<Colour, 2>{c, BLACK} : std::array<Colour, 2>{WHITE, c};
}

TwoColourResult finish(const TwoColours& s) {
    TwoColourResult r;
    const uint32_t max = s.layout.maxValue;
    if (!s.first) return r;  // no pixels: white paper, black ink, nothing marked
    Colour first = toColour(*s.first, max);
    if (!s.second) {
        r.colours = oneColourPage(first);
        // Every pixel is marked 0: a dark page's one colour is ink, bit 1.
        r.invert = r.colours[0] != first;
        // Alpha drew something that white paper hides (light marks on a
        // transparent ground composite to the paper they lie on).
        r.marksOnlyInAlpha = s.alphaVaried;
        return r;
    }
    const auto both = distinctColours(*s.first, *s.second, max);
    first = both[0];
    const Colour second = both[1];
    if (inkBitOf(*s.first, *s.second, max) == 1) {
        r.colours = {first, second};
    } else {
        r.colours = {second, first};
        r.invert = true;
    }
    return r;
}

// The index is checked before the palette is read, so a bad one stops the row with its position in
// badAt; the pixels before it have been written.
bool expandPalette(const uint8_t* indexes, uint32_t width, const PaletteEntry* entries, uint32_t count,
                   uint8_t* rgba, uint32_t* badAt) {
    for (uint32_t x = 0; x < width; ++x) {
        if (indexes[x] >= count) {
            if (badAt) *badAt = x;
            return false;
        }
        const PaletteEntry& e = entries[indexes[x]];
        uint8_t* o = rgba + size_t(x) * 4;
        o[0] = e.r, o[1] = e.g, o[2] = e.b, o[3] = e.a;
    }
    return true;
}

}  // namespace velm::colour
