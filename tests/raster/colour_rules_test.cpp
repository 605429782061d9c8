// The colour rules as tables of pixels and the answers every reader must give.
#include "colour_rules.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace velm;
using namespace velm::colour;

namespace {

std::vector<uint8_t> thresholded(const std::vector<uint16_t>& samples, const Layout& layout, int t) {
    const uint32_t width = uint32_t(samples.size() / layout.channels);
    std::vector<uint8_t> packed((width + 7) / 8, 0xAA);
    thresholdRow(samples.data(), width, layout, t, packed.data());
    return packed;
}

TwoColours started(const Layout& layout) {
    TwoColours s;
    s.layout = layout;
    return s;
}

bool inkAt(const std::vector<uint16_t>& pixel, const Layout& layout, int t) {
    return thresholded(pixel, layout, t)[0] & 0x80;
}

}  // namespace

TEST(ColourRules, GreyBelowTheThresholdIsInkAndTheThresholdItselfIsPaper) {
    struct Case {
        uint16_t grey;
        int threshold;
        bool ink;
    } cases[] = {
        {0, 1, true},      {1, 1, false},     {126, 127, true}, {127, 127, false}, {127, 128, true},
        {128, 128, false}, {254, 255, true},  {255, 255, false}, {255, 256, true}, {0, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(inkAt({c.grey}, {1, 255}, c.threshold), c.ink) << c.grey << " at " << c.threshold;
        // The same level at 16 bits (v * 257) and with an opaque alpha.
        EXPECT_EQ(inkAt({uint16_t(c.grey * 257)}, {1, 65535}, c.threshold), c.ink) << c.grey << " 16-bit";
        EXPECT_EQ(inkAt({c.grey, c.grey, c.grey, 255}, {4, 255}, c.threshold), c.ink) << c.grey << " RGBA";
    }
}

TEST(ColourRules, LuminanceIsRec601InIntegers) {
    // 299 R + 587 G + 114 B over 1000: pure red is 76.245, green 149.685,
    // blue 29.07 on the 0..255 scale.
    struct Case {
        uint16_t r, g, b;
        int threshold;
        bool ink;
    } cases[] = {
        {255, 0, 0, 76, false}, {255, 0, 0, 77, true},   {0, 255, 0, 149, false}, {0, 255, 0, 150, true},
        {0, 0, 255, 29, false}, {0, 0, 255, 30, true},   {100, 150, 200, 141, true}, {100, 150, 200, 140, false},
    };
    // 0.299 * 100 + 0.587 * 150 + 0.114 * 200 = 140.75
    for (const Case& c : cases)
        EXPECT_EQ(inkAt({c.r, c.g, c.b}, {3, 255}, c.threshold), c.ink)
            << c.r << "," << c.g << "," << c.b << " at " << c.threshold;
    EXPECT_EQ(luminance1000(Level{100, 150, 200}), 140750u);
}

TEST(ColourRules, AlphaIsCompositedOnWhite) {
    struct Case {
        std::vector<uint16_t> pixel;
        Layout layout;
        Level level;
    } cases[] = {
        {{0, 0}, {2, 255}, {255, 255, 255}},               // transparent black is white paper
        {{0, 255}, {2, 255}, {0, 0, 0}},                   // opaque black stays black
        {{0, 128}, {2, 255}, {127, 127, 127}},             // half over white
        {{255, 0, 0, 0}, {4, 255}, {255, 255, 255}},
        {{0, 0, 0, 65535}, {4, 65535}, {0, 0, 0}},
        {{0, 32768}, {2, 65535}, {32767, 32767, 32767}},
    };
    for (const Case& c : cases) {
        const Level l = pixelLevel(c.pixel.data(), 0, c.layout);
        EXPECT_EQ(l, c.level) << l.r << "," << l.g << "," << l.b;
    }
    EXPECT_FALSE(inkAt({0, 0}, {2, 255}, 255));  // transparent ink is not ink
}

TEST(ColourRules, TwoColoursAreComparedAtTheImagesOwnPrecision) {
    // Two 16-bit levels that are one 8-bit value: still two colours, the
    // darker one ink, and two distinct 8-bit colours, the nearest pair.
    TwoColours s = started({1, 65535});
    const std::vector<uint16_t> row{0x8001, 0x8000, 0x8001, 0x8000};
    uint8_t packed = 0;
    uint32_t third = 0;
    ASSERT_TRUE(twoColourRow(s, row.data(), 4, &packed, &third));
    EXPECT_EQ(packed, 0x50);  // the second colour seen marked
    const TwoColourResult r = finish(s);
    EXPECT_FALSE(r.invert);   // 0x8000, the second seen, is the darker
    EXPECT_EQ(r.colours[0], (Colour{128, 128, 128}));
    EXPECT_EQ(r.colours[1], (Colour{127, 127, 127}));
    // Only the components that differ are split.
    EXPECT_EQ(distinctColours(Level{30000, 0, 65535}, Level{30100, 0, 65535}, 65535),
              (std::array<Colour, 2>{Colour{116, 0, 255}, Colour{117, 0, 255}}));
    EXPECT_EQ(distinctColours(Level{65535, 1, 0}, Level{65534, 0, 0}, 65535),
              (std::array<Colour, 2>{Colour{255, 1, 0}, Colour{254, 0, 0}}));
    // The writers' reading of the pair agrees: bit 1 is ink.
    ImageDescription d;
    d.colours = r.colours;
    EXPECT_EQ(d.inkBit(), 1);

    // A ramp of 220 16-bit levels is not two colours.
    TwoColours ramp = started({1, 65535});
    std::vector<uint16_t> levels;
    for (int i = 0; i < 220; ++i) levels.push_back(uint16_t(i * 7));
    std::vector<uint8_t> marks(28);
    EXPECT_FALSE(twoColourRow(ramp, levels.data(), 220, marks.data(), &third));
    EXPECT_EQ(third, 2u);
}

TEST(ColourRules, TheDarkerOfTwoColoursIsInkWhicheverComesFirst) {
    struct Case {
        std::vector<uint8_t> rgb;  // a row of pixels
        std::array<Colour, 2> colours;
        bool invert;
    } cases[] = {
        {{255, 255, 255, 0, 0, 0}, {WHITE, BLACK}, false},
        {{0, 0, 0, 255, 255, 255}, {WHITE, BLACK}, true},
        {{0, 0, 128, 255, 255, 0}, {Colour{255, 255, 0}, Colour{0, 0, 128}}, true},   // navy on yellow
        {{255, 0, 0, 0, 0, 0}, {Colour{255, 0, 0}, BLACK}, false},                     // red paper, black ink
        {{200, 200, 200, 200, 200, 200}, {Colour{200, 200, 200}, BLACK}, false},       // one light colour: paper
        {{40, 40, 40}, {WHITE, Colour{40, 40, 40}}, true},                            // one dark colour: ink
    };
    for (const Case& c : cases) {
        TwoColours s = started({3, 255});
        uint8_t packed = 0;
        ASSERT_TRUE(twoColourRow(s, c.rgb.data(), uint32_t(c.rgb.size() / 3), &packed, nullptr));
        const TwoColourResult r = finish(s);
        EXPECT_EQ(r.colours, c.colours) << int(c.rgb[0]);
        EXPECT_EQ(r.invert, c.invert) << int(c.rgb[0]);
        ImageDescription d;
        d.colours = r.colours;
        EXPECT_EQ(d.inkBit(), 1);
        EXPECT_EQ(velm::inkBitOf(r.colours[0], r.colours[1]), 1);
    }
}

TEST(ColourRules, MarksOnlyInAlphaAreToldFromOneColourPages) {
    // One row each: what finish() says of it. Light marks drawn only in the
    // alpha (a clear ground, antialiased or not, at any precision) show one
    // colour on white; a page of one colour and one alpha is that colour.
    struct Case {
        const char* what;
        Layout layout;
        std::vector<uint16_t> samples;
        bool onlyInAlpha;
    } cases[] = {
        {"white on clear, grey + alpha", {2, 255}, {255, 0, 255, 255, 255, 0}, true},
        {"white antialiased on clear", {2, 255}, {255, 0, 255, 96, 255, 255, 255, 160}, true},
        {"clear pixels of any colour beside white", {4, 255}, {0, 0, 0, 0, 255, 255, 255, 255, 9, 9, 9, 0}, true},
        {"16-bit RGBA", {4, 65535}, {65535, 65535, 65535, 0, 65535, 65535, 65535, 65535}, true},
        {"1-bit grey + alpha", {2, 1}, {1, 0, 1, 1}, true},
        {"white opaque", {4, 255}, {255, 255, 255, 255, 255, 255, 255, 255}, false},
        {"all clear, of two colours", {4, 255}, {0, 0, 0, 0, 255, 255, 255, 0}, false},
        {"all half clear", {2, 255}, {255, 128, 255, 128}, false},
        {"black on clear: two colours", {2, 255}, {0, 0, 0, 255, 0, 0}, false},
        {"grey, no alpha", {1, 255}, {255, 255, 255}, false},
    };
    for (const Case& c : cases) {
        TwoColours s = started(c.layout);
        const uint32_t width = uint32_t(c.samples.size() / c.layout.channels);
        std::vector<uint8_t> packed((width + 7) / 8);
        ASSERT_TRUE(twoColourRow(s, c.samples.data(), width, packed.data(), nullptr)) << c.what;
        EXPECT_EQ(finish(s).marksOnlyInAlpha, c.onlyInAlpha) << c.what;
    }
    // Alpha varying over rows counts as it does within one.
    TwoColours rows = started({2, 255});
    const uint8_t clear[] = {255, 0}, opaque[] = {255, 255};
    uint8_t bit = 0;
    ASSERT_TRUE(twoColourRow(rows, clear, 1, &bit, nullptr));
    ASSERT_TRUE(twoColourRow(rows, opaque, 1, &bit, nullptr));
    EXPECT_TRUE(finish(rows).marksOnlyInAlpha);
}

TEST(ColourRules, OneColourPageIsPaperWhenLightAndInkWhenDark) {
    EXPECT_EQ(oneColourPage(Colour{128, 128, 128}), (std::array<Colour, 2>{Colour{128, 128, 128}, BLACK}));
    EXPECT_EQ(oneColourPage(Colour{127, 127, 127}), (std::array<Colour, 2>{WHITE, Colour{127, 127, 127}}));
    EXPECT_EQ(oneColourPage(WHITE), (std::array<Colour, 2>{WHITE, BLACK}));
    EXPECT_EQ(oneColourPage(BLACK), (std::array<Colour, 2>{WHITE, BLACK}));
}

TEST(ColourRules, PaletteIndexesPastThePaletteAreRefused) {
    const PaletteEntry entries[2] = {{255, 0, 0, 255}, {0, 0, 0, 0}};
    const uint8_t good[3] = {0, 1, 0}, bad[3] = {0, 1, 2};
    uint8_t rgba[12];
    uint32_t at = 99;
    ASSERT_TRUE(expandPalette(good, 3, entries, 2, rgba, &at));
    EXPECT_EQ(pixelLevel(rgba, 1, {4, 255}), (Level{255, 255, 255}));  // tRNS 0 is white paper
    EXPECT_FALSE(expandPalette(bad, 3, entries, 2, rgba, &at));
    EXPECT_EQ(at, 2u);
    EXPECT_FALSE(expandPalette(good, 3, entries, 1, rgba, &at));
    EXPECT_EQ(at, 1u);
}

TEST(ColourRules, PaddingBitsAreZero) {
    std::vector<uint16_t> row(11, 0);
    EXPECT_EQ(thresholded(row, {1, 255}, 128), (std::vector<uint8_t>{0xFF, 0xE0}));
}
