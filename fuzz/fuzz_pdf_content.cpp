// The PDF content interpreter on arbitrary content: a refusal or a
// painting, never a crash, a hang or more operators than its budget. The
// stand-in document resolves every name by its first letter, and every
// form's content is the input again, so that forms nest, loop and clip.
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
    OperatorBudget budget(size);
    try {
        const PagePainting p = paintPage(content, Matrix{}, doc, budget);
        if (budget.left > budget.stated) std::abort();
        for (const Painted& i : p.painted)
            if (!rgbOf(i.fill) && i.fill.unknown.empty()) std::abort();
    } catch (const NotScanned&) {
    }
    return 0;
}
