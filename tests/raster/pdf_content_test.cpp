// The content interpreter alone, over a stand-in document: what it finds
// painted, where and in what colour, and what it refuses.
#include "pdf_content.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace velm::raster::pdf {
namespace {

// A document of named objects: images Im*, forms by name, colour spaces and
// graphics states in one set of resources shared by the page and its forms.
struct Document {
    std::map<std::string, XObject> xobjects;
    std::map<int64_t, std::string> forms;
    std::map<std::string, FillColour::Space> spaces;
    std::map<std::string, bool> states;
    ContentResources resources() {
        ContentResources r;
        r.colourSpace = [this](int64_t, const std::string& n) -> std::optional<FillColour::Space> {
            auto it = spaces.find(n);
            if (it == spaces.end()) return std::nullopt;
            return it->second;
        };
        r.translucent = [this](int64_t, const std::string& n) -> std::optional<bool> {
            auto it = states.find(n);
            if (it == states.end()) return std::nullopt;
            return it->second;
        };
        r.xobject = [this](int64_t, const std::string& n) {
            auto it = xobjects.find(n);
            return it == xobjects.end() ? XObject{} : it->second;
        };
        r.formContent = [this](const XObject& x) { return forms.at(x.id); };
        return r;
    }
    void image(const std::string& name, int64_t id) { xobjects[name] = XObject{XObject::Kind::Image, id, {}, {}, false}; }
    void form(const std::string& name, int64_t id, const std::string& content, std::optional<Matrix> m = {},
              std::optional<std::array<double, 4>> box = {}) {
        xobjects[name] = XObject{XObject::Kind::Form, id, m, box, false};
        forms[id] = content;
    }
};

std::string repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

PagePainting paint(Document& doc, const std::string& content, uint64_t fileBytes = 1000) {
    OperatorBudget budget(fileBytes);
    return paintPage(content, Matrix{}, doc.resources(), budget);
}

std::string refusal(Document& doc, const std::string& content, uint64_t fileBytes = 1000) {
    try {
        paint(doc, content, fileBytes);
    } catch (const NotScanned& e) {
        return e.what();
    }
    return "";
}

TEST(PdfContent, FindsTheImageWhereAndInWhatColourItIsPainted) {
    Document doc;
    doc.image("Im0", 7);
    doc.form("Fm0", 8, "2 0 0 2 0 0 cm /Im0 Do", Matrix{1, 0, 0, 1, 10, 20});
    doc.spaces["Cs0"] = FillColour::Space::Cmyk;
    struct Case {
        const char* content;
        Matrix ctm;
        Rgb fill;
        std::optional<Rgb> paper;
    } cases[] = {
        {"q 612 0 0 792 0 0 cm /Im0 Do Q", {612, 0, 0, 792, 0, 0}, {0, 0, 0}, std::nullopt},
        // q/Q restore the matrix; the last cm before Do counts.
        {"q 5 0 0 5 0 0 cm Q 0 1 0 rg 3 0 0 4 1 1 cm /Im0 Do", {3, 0, 0, 4, 1, 1}, {0, 255, 0}, std::nullopt},
        // A form's matrix before the page's.
        {"1 0 0 1 100 0 cm /Fm0 Do", {2, 0, 0, 2, 110, 20}, {0, 0, 0}, std::nullopt},
        // CMYK through a named space, as PDF converts it.
        {"/Cs0 cs 0 1 0 0 sc 10 0 0 10 0 0 cm /Im0 Do", {10, 0, 0, 10, 0, 0}, {255, 0, 255}, std::nullopt},
        // A rectangle filled under the whole image is its paper.
        {"1 1 0 rg 0 0 20 20 re f 0 g 10 0 0 10 5 5 cm /Im0 Do", {10, 0, 0, 10, 5, 5}, {0, 0, 0}, Rgb{255, 255, 0}},
        // Inline image data holding operators is stepped over.
        {"BI /W 1 /H 1 ID q Q Do EI 4 0 0 4 0 0 cm /Im0 Do", {4, 0, 0, 4, 0, 0}, {0, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        const PagePainting p = paint(doc, c.content);
        ASSERT_EQ(p.painted.size(), 1u) << c.content;
        const Painted& i = p.painted[0];
        EXPECT_EQ(i.image, 7) << c.content;
        for (auto [got, want] : {std::pair{i.ctm.a, c.ctm.a}, {i.ctm.b, c.ctm.b}, {i.ctm.c, c.ctm.c},
                                 {i.ctm.d, c.ctm.d}, {i.ctm.e, c.ctm.e}, {i.ctm.f, c.ctm.f}})
            EXPECT_DOUBLE_EQ(got, want) << c.content;
        EXPECT_EQ(rgbOf(i.fill), c.fill) << c.content;
        EXPECT_EQ(i.paper, c.paper) << c.content;
    }
}

// Rectangle clips under different matrices meet in one region of the page.
TEST(PdfContent, ClipsMeetInOneRegion) {
    Document doc;
    doc.image("Im0", 7);
    doc.form("Boxed", 8, "100 0 0 100 0 0 cm /Im0 Do", std::nullopt, std::array<double, 4>{0, 0, 100, 100});
    doc.form("Wide", 9, "110 0 0 100 0 0 cm /Im0 Do", std::nullopt, std::array<double, 4>{0, 0, 100, 100});
    const std::string two = "0 0 100 100 re W n q 1 0 0 1 50 0 cm 0 0 100 100 re W n ";
    const std::string turned = "q 0.7071 0.7071 -0.7071 0.7071 50 -20.71 cm 0 0 100 100 re W n Q ";
    struct Case {
        std::string content;
        bool clipped;
    } cases[] = {
        {two + "50 0 0 100 0 0 cm /Im0 Do Q", false},  // x 50 to 100 in the page's space
        {two + "60 0 0 100 -10 0 cm /Im0 Do Q", true},
        {two + "Q 100 0 0 100 0 0 cm /Im0 Do", false},  // Q takes the second clip back
        {two + "Q 110 0 0 100 0 0 cm /Im0 Do", true},
        // A square turned by 45 degrees over the page's square: the image
        // fits their octagon or is clipped.
        {"0 0 100 100 re W n " + turned + "40 0 0 40 30 30 cm /Im0 Do", false},
        {"0 0 100 100 re W n q 0.7071 0.7071 -0.7071 0.7071 50 -20.71 cm 0 0 100 100 re W n 0.02 0 0 0.02 0 0 cm "
         "/Im0 Do Q",
         true},
        {"0 0 10 10 re W n 20 20 10 10 re W n 1 0 0 1 0 0 cm /Im0 Do", true},  // nothing left
        {"1 0 0 1 0 0 cm 0 0 0 10 re W n /Im0 Do", true},                      // no area
        // A form's box is one more rectangle.
        {"q 1 0 0 1 -1 0 cm /Boxed Do Q", false},
        {"/Wide Do", true},
        {"0 0 100 100 re W n 1 0 0 1 -1 0 cm /Boxed Do", true},
        {"q 100 0 0 100 0 0 cm 0 0 1 1 re W n Q /Boxed Do", false},
    };
    for (const Case& c : cases) {
        const std::string why = refusal(doc, c.content);
        EXPECT_EQ(why, c.clipped ? "its image is clipped" : "") << c.content;
    }
    // The same rectangle again and again, under q, costs nothing more;
    // rectangles at many angles make a region of too many corners.
    EXPECT_EQ(refusal(doc, repeat("0 0 72 72 re W n ", 300000) + repeat("q ", 255) + "72 0 0 72 0 0 cm /Im0 Do",
                      8000000),
              "");
    std::string angles;
    for (int i = 0; i < 90; ++i) {
        const double a = i * 3.14159265358979 / 180;
        angles += "q " + std::to_string(std::cos(a)) + " " + std::to_string(std::sin(a)) + " " +
                  std::to_string(-std::sin(a)) + " " + std::to_string(std::cos(a)) + " 0 0 cm -50 -50 100 100 re W n ";
    }
    EXPECT_EQ(refusal(doc, angles), "its clip has more than 64 corners");
}

TEST(PdfContent, TellsMarksBesideTheImage) {
    Document doc;
    doc.image("Im0", 7);
    struct Case {
        const char* content;
        bool text, paths;
        int inlineImages;
    } cases[] = {
        {"BT (a) Tj ET /Im0 Do", true, false, 0},
        {"BT 3 Tr (a) Tj ET /Im0 Do", false, false, 0},  // invisible text
        {"BT 3 Tr 1e38 Tr -1 Tr (a) Tj ET /Im0 Do", false, false, 0},  // no mode: still invisible
        {"0 0 m 1 1 l S /Im0 Do", false, true, 0},
        {"0 0 5 5 re f 10 0 0 10 20 20 cm /Im0 Do", false, true, 0},  // a fill not under the image
        {"BI /W 1 /H 1 ID x EI", false, false, 1},
    };
    for (const Case& c : cases) {
        const PagePainting p = paint(doc, c.content);
        EXPECT_EQ(p.sawText, c.text) << c.content;
        EXPECT_EQ(p.sawPaths, c.paths) << c.content;
        EXPECT_EQ(p.inlineImages, c.inlineImages) << c.content;
    }
}

TEST(PdfContent, RefusesWhatIsNotAScannedPageAndPastItsLimits) {
    Document doc;
    doc.image("Im0", 7);
    doc.form("Self", 9, "/Self Do");
    doc.form("Boxed", 10, "10 0 0 10 0 0 cm /Im0 Do", std::nullopt, std::array<double, 4>{0, 0, 5, 5});
    doc.states["Half"] = true;
    doc.spaces["Sep"] = FillColour::Space::Unknown;
    std::string deepForms;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "F" + std::to_string(i), next = i == 19 ? "Im0" : "F" + std::to_string(i + 1);
        doc.form(name, 100 + i, "/" + next + " Do");
    }
    struct Case {
        std::string content;
        const char* refusal;
    } cases[] = {
        {"0 0 5 5 re W n 10 0 0 10 0 0 cm /Im0 Do", "its image is clipped"},
        {"0 0 m 5 5 l h W n /Im0 Do", "its image is clipped by a path other than a rectangle"},
        {"BT 7 Tr (a) Tj ET /Im0 Do", "its image is clipped by a path other than a rectangle"},
        {"/Boxed Do", "its image is clipped"},
        {"/Half gs /Im0 Do", "its image is painted translucent"},
        {"/Self Do", "a Form XObject that paints itself"},
        {"/F0 Do", "its Form XObjects nest more than 16 deep"},
        {repeat("q ", 257), "its content nests q more than 256 deep"},
        {repeat("[", 65), "its content nests arrays or dictionaries more than 64 deep"},
        {"/Sep cs 0 0 5 5 re f /Im0 Do", "its paper is painted in the colour space /Sep, which the reader cannot tell"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(doc, c.content), c.refusal) << c.content;
    // Operators: 64 Ki and two a byte of the file.
    const std::string many = repeat("n ", 70000);
    EXPECT_EQ(refusal(doc, many, 1000), "its content has more than 67536 operators, the most read for a file of 1000 bytes");
    EXPECT_EQ(refusal(doc, many, 4000), "");
}

}  // namespace
// The text state through every operator that moves it: each character's
// origin and advance as PDF places them (Tc, Tw on a single-byte space, Tz,
// TL, Ts, TJ's gaps in thousandths of the size, ' and "), under cm, with
// the strings' escapes undone and codes read back through a /ToUnicode map.
TEST(PdfContent, ShowsEachCharacterWhereTextPlacesIt) {
    Document doc;
    auto simple = std::make_shared<TextFont>();  // no map: Latin-1; 500 a character
    simple->defaultWidth = 500;
    auto wide = std::make_shared<TextFont>();
    wide->codeBytes = 2;
    wide->defaultWidth = 1000;
    readToUnicode("1 beginbfchar <0100> <00660069> endbfchar 2 beginbfrange <0041> <0043> <0061> "
                  "<0050> <0051> [<0078> <D83DDE00>] endbfrange",
                  *wide);
    ContentResources r = doc.resources();
    r.font = [&](int64_t, const std::string& n) -> std::shared_ptr<const TextFont> {
        return n == "S" ? simple : n == "W" ? wide : nullptr;
    };
    struct Case {
        const char* content;
        std::vector<std::tuple<std::string, double, double, double>> glyphs;  // text, x, y, advance's end x
    } cases[] = {
        {"BT /S 10 Tf 2 3 Td (a b) Tj ET", {{"a", 2, 3, 7}, {" ", 7, 3, 12}, {"b", 12, 3, 17}}},
        {"BT /S 10 Tf 1 Tc 2 Tw 50 Tz (a b) Tj ET", {{"a", 0, 0, 2.5}, {" ", 3, 0, 5.5}, {"b", 7, 0, 9.5}}},
        {"BT /S 10 Tf [(a) -500 (b)] TJ ET", {{"a", 0, 0, 5}, {"b", 10, 0, 15}}},
        {"BT /S 10 Tf 12 TL 0 24 Td (a) Tj T* (b) Tj (c) ' 1 2 (d) \" ET",
         {{"a", 0, 24, 5}, {"b", 0, 12, 5}, {"c", 0, 0, 5}, {"d", 0, -12, 5}}},
        {"BT /S 10 Tf 3 Ts (a) Tj ET", {{"a", 0, 3, 5}}},
        {"2 0 0 2 10 10 cm BT /S 10 Tf 1 0 0 1 1 1 Tm (a) Tj ET", {{"a", 12, 12, 22}}},
        {"BT /S 10 Tf (\\(\\)\\101\\\\) Tj ET", {{"(", 0, 0, 5}, {")", 5, 0, 10}, {"A", 10, 0, 15}, {"\\", 15, 0, 20}}},
        {"BT /W 10 Tf <01000041 0043 0050 0051 0044> Tj ET",
         {{"fi", 0, 0, 10}, {"a", 10, 0, 20}, {"c", 20, 0, 30}, {"x", 30, 0, 40}, {"\xF0\x9F\x98\x80", 40, 0, 50},
          {"", 50, 0, 60}}},
        // A font the resources do not have reads as Latin-1, of no width.
        {"BT /X 10 Tf (ab) Tj ET", {{"a", 0, 0, 0}, {"b", 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        OperatorBudget budget(1000);
        const PagePainting p = paintPage(c.content, Matrix{}, r, budget);
        ASSERT_EQ(p.glyphs.size(), c.glyphs.size()) << c.content;
        for (size_t i = 0; i < p.glyphs.size(); ++i) {
            const auto& [text, x, y, end] = c.glyphs[i];
            EXPECT_EQ(p.glyphs[i].text, text) << c.content << " #" << i;
            EXPECT_NEAR(p.glyphs[i].x, x, 1e-9) << c.content << " #" << i;
            EXPECT_NEAR(p.glyphs[i].y, y, 1e-9) << c.content << " #" << i;
            EXPECT_NEAR(p.glyphs[i].endX, end, 1e-9) << c.content << " #" << i;
        }
    }
    // Past its most characters a page's text is counted, not kept.
    OperatorBudget many(1000);
    const PagePainting past =
        paintPage("BT /S 1 Tf (" + std::string(MAX_TEXT_GLYPHS + 5, 'a') + ") Tj ET", Matrix{}, r, many);
    EXPECT_EQ(past.glyphs.size(), MAX_TEXT_GLYPHS);
    EXPECT_EQ(past.glyphsPast, 5u);
    // Without a font callback the text is not read.
    OperatorBudget budget(1000);
    EXPECT_TRUE(paintPage("BT /S 10 Tf (a) Tj ET", Matrix{}, doc.resources(), budget).glyphs.empty());
}

}  // namespace velm::raster::pdf
