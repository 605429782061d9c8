// The PDF content interpreter on arbitrary content: a refusal or a
// painting, never a crash, a hang or more operators than its budget. The
// stand-in document resolves every name by its first letter, and every
// form's content is the input again, so that forms nest, loop and clip.
// Fonts whose name starts with T take two bytes a code and the input as
// their /ToUnicode map; the rest are simple fonts without one.
#include "pdf_content.h"

#include <cstdlib>
#include <string>

using namespace velm::raster::pdf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    const auto idOf = [](const std::string& name) { return int64_t(std::hash<std::string>{}(name) & 0xFFFFFF) + 1; };
    ContentResources doc;
    doc.colourSpace = [](int64_t, const std::string& name) -> std::optional<FillColour::Space> {
        if (name.empty()) return std::nullopt;
        switch (name[0]) {
        case 'G': return FillColour::Space::Gray;
        case 'R': return FillColour::Space::Rgb;
        case 'C': return FillColour::Space::Cmyk;
        }
        return std::nullopt;
    };
    doc.translucent = [](int64_t, const std::string& name) -> std::optional<bool> {
        if (name.empty() || (name[0] != 'T' && name[0] != 'O')) return std::nullopt;
        return name[0] == 'T';
    };
    doc.xobject = [&](int64_t, const std::string& name) {
        XObject x;
        if (name.empty()) return x;
        x.id = idOf(name);
        if (name[0] == 'I') x.kind = XObject::Kind::Image;
        else if (name[0] == 'X') x.kind = XObject::Kind::Other;
        else if (name[0] == 'F') {
            x.kind = XObject::Kind::Form;
            if (name.size() > 1 && name[1] == 'm') x.matrix = Matrix{0, 2, -2, 0, 5, 5};
            if (name.size() > 2 && name[2] == 'b') x.box = std::array<double, 4>{0, 0, 10, 10};
            x.ownResources = name.size() > 3;
        }
        return x;
    };
    doc.formContent = [&](const XObject&) { return content; };
    auto mapped = std::make_shared<TextFont>();
    mapped->codeBytes = 2;
    readToUnicode(content, *mapped);
    const auto simple = std::make_shared<const TextFont>();
    doc.font = [&](int64_t, const std::string& name) -> std::shared_ptr<const TextFont> {
        if (name.empty()) return nullptr;
        return name[0] == 'T' ? std::shared_ptr<const TextFont>(mapped) : simple;
    };
    OperatorBudget budget(size);
    try {
        const PagePainting p = paintPage(content, Matrix{}, doc, budget);
        if (budget.left > budget.stated) std::abort();
        for (const Painted& i : p.painted)
            if (!rgbOf(i.fill) && i.fill.unknown.empty()) std::abort();
        if (p.glyphs.size() > MAX_TEXT_GLYPHS || (p.glyphsPast > 0 && p.glyphs.size() != MAX_TEXT_GLYPHS)) std::abort();
    } catch (const NotScanned&) {
    }
    return 0;
}
