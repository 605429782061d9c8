// Scanned pages read through qpdf: the document parsed once, each page's
// content handed to the interpreter (pdf_content.h) with qpdf answering its
// questions about resources, and the one image's description and code.
#define POINTERHOLDER_TRANSITION 4  // qpdf's headers without their transition warnings
#include "qpdf_reader.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <tuple>

namespace velm::raster::qpdfdoc {

using pdf::FillColour;
using pdf::Matrix;
using pdf::NotScanned;
using pdf::PagePainting;
using pdf::Painted;
using pdf::rgbOf;

struct ParsedPdf {
    QPDF pdf;
    std::vector<QPDFPageObjectHelper> pages;
    uint64_t fileBytes = 0;
};

uint64_t contentBudget(uint64_t fileBytes) {
    return std::min<uint64_t>(MAX_CONTENT_BYTES, (uint64_t(1) << 20) + 16 * std::min<uint64_t>(fileBytes, MAX_CONTENT_BYTES));
}

namespace {

QPDFObjectHandle firstOf(QPDFObjectHandle o) {
    if (o.isArray()) return o.getArrayNItems() == 1 ? o.getArrayItem(0) : QPDFObjectHandle::newNull();
    return o;
}

int intKey(QPDFObjectHandle dict, const char* key, int fallback) {
    if (!dict.isDictionary()) return fallback;
    auto v = dict.getKey(key);
    return v.isInteger() ? v.getIntValueAsInt() : fallback;
}

bool boolKey(QPDFObjectHandle dict, const char* key, bool fallback) {
    if (!dict.isDictionary()) return fallback;
    auto v = dict.getKey(key);
    return v.isBool() ? v.getBoolValue() : fallback;
}

// An object's identity as the interpreter holds it, and back.
int64_t idOf(QPDFObjectHandle o) { return (int64_t(o.getObjectID()) << 16) | int64_t(o.getGeneration() & 0xFFFF); }
QPDFObjectHandle objectOf(QPDF& pdf, int64_t id) { return pdf.getObjectByID(int(id >> 16), int(id & 0xFFFF)); }

// The page tree walked without recursion before qpdf walks it (recursively):
// a tree deeper than MAX_PAGE_TREE_DEPTH, or one that loops, is refused.
void checkPageTree(QPDF& pdf) {
    auto root = pdf.getRoot();
    auto top = root.isDictionary() ? root.getKey("/Pages") : QPDFObjectHandle::newNull();
    if (!top.isDictionary()) throw std::runtime_error("no page tree");
    std::vector<std::pair<QPDFObjectHandle, int>> todo{{top, 1}};
    std::set<QPDFObjGen> seen;
    while (!todo.empty()) {
        auto [node, depth] = todo.back();
        todo.pop_back();
        if (depth > MAX_PAGE_TREE_DEPTH)
            throw std::runtime_error("page tree deeper than " + std::to_string(MAX_PAGE_TREE_DEPTH) + " levels");
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
            throw std::runtime_error("page tree that loops back on itself");
        if (!node.isDictionary()) continue;
        auto kids = node.getKey("/Kids");
        if (!kids.isArray()) continue;
        const int n = kids.getArrayNItems();
        for (int i = 0; i < n; ++i) todo.emplace_back(kids.getArrayItem(i), depth + 1);
    }
}

// A stream's data after its filters, into a string that stops at the
// content budget: a stream that inflates past it costs no more than that.
class BoundedSink : public Pipeline {
public:
    BoundedSink(std::string& out, uint64_t& left) : Pipeline("content", nullptr), out_(out), left_(left) {}
    void write(unsigned char const* data, size_t len) override {
        if (len > left_) {
            over = true;
            throw std::length_error("content budget");
        }
        left_ -= len;
        out_.append(reinterpret_cast<const char*>(data), len);
    }
    void finish() override {}
    bool over = false;

private:
    std::string& out_;
    uint64_t& left_;
};

// A colour space's device space: its name's, a calibrated space's, or an
// ICC profile's taken in the device space of its component count, as PDF
// has readers do without the profile.
std::optional<FillColour::Space> deviceSpace(QPDFObjectHandle space) {
    if (space.isName()) return pdf::deviceSpaceNamed(space.getName());
    if (space.isArray() && space.getArrayNItems() >= 2) {
        auto family = space.getArrayItem(0);
        if (family.isNameAndEquals("/CalGray")) return FillColour::Space::Gray;
        if (family.isNameAndEquals("/CalRGB")) return FillColour::Space::Rgb;
        if (family.isNameAndEquals("/ICCBased") && space.getArrayItem(1).isStream()) {
            auto n = space.getArrayItem(1).getDict().getKey("/N");
            if (n.isInteger()) switch (n.getIntValue()) {
                case 1: return FillColour::Space::Gray;
                case 3: return FillColour::Space::Rgb;
                case 4: return FillColour::Space::Cmyk;
                }
        }
    }
    return std::nullopt;
}

// A stream's data after its filters appended to `out`, spending `left` of
// the page's content bytes.
void append(QPDFObjectHandle stream, std::string& out, uint64_t& left, uint64_t fileBytes) {
    if (!stream.isStream()) return;
    BoundedSink sink(out, left);
    bool ok = false;
    try {
        ok = stream.pipeStreamData(&sink, 0, qpdf_dl_generalized, true, false);
    } catch (const std::exception&) {
        ok = false;
    }
    if (sink.over)
        throw NotScanned("its content is more than the " + std::to_string(contentBudget(fileBytes)) +
                         " bytes read for a file of " + std::to_string(fileBytes) + " bytes");
    if (!ok) throw NotScanned("its content stream cannot be decoded");
}

QPDFObjectHandle entry(QPDFObjectHandle resources, const char* kind, const std::string& name) {
    auto group = resources.isDictionary() ? resources.getKey(kind) : QPDFObjectHandle::newNull();
    return group.isDictionary() ? group.getKey("/" + name) : QPDFObjectHandle::newNull();
}

// The page's content through the interpreter, qpdf answering for its
// resources: 0 the page's, a form's id its own.
PagePainting paint(ParsedPdf& parsed, QPDFPageObjectHelper& page) {
    QPDF& pdf = parsed.pdf;
    const QPDFObjectHandle pageResources = page.getAttribute("/Resources", false);
    const auto resourcesOf = [&](int64_t id) {
        return id == 0 ? pageResources : objectOf(pdf, id).getDict().getKey("/Resources");
    };
    uint64_t bytesLeft = contentBudget(parsed.fileBytes);
    pdf::ContentResources doc;
    doc.colourSpace = [&](int64_t resources, const std::string& name) -> std::optional<FillColour::Space> {
        auto named = resourcesOf(resources);
        auto spaces = named.isDictionary() ? named.getKey("/ColorSpace") : QPDFObjectHandle::newNull();
        if (!spaces.isDictionary() || !spaces.hasKey("/" + name)) return std::nullopt;
        return deviceSpace(spaces.getKey("/" + name));
    };
    doc.translucent = [&](int64_t resources, const std::string& name) -> std::optional<bool> {
        auto state = entry(resourcesOf(resources), "/ExtGState", name);
        if (!state.isDictionary()) return std::nullopt;
        std::optional<bool> translucent;
        auto alpha = state.getKey("/ca");
        if (alpha.isNumber()) translucent = alpha.getNumericValue() < 1;
        auto smask = state.getKey("/SMask");
        if (smask.isDictionary()) translucent = true;
        else if (smask.isNameAndEquals("/None")) translucent = false;
        return translucent;
    };
    doc.xobject = [&](int64_t resources, const std::string& name) {
        pdf::XObject x;
        auto o = entry(resourcesOf(resources), "/XObject", name);
        if (!o.isStream()) return x;
        auto dict = o.getDict();
        x.id = idOf(o);
        if (dict.getKey("/Subtype").isNameAndEquals("/Image")) {
            x.kind = pdf::XObject::Kind::Image;
            return x;
        }
        if (!dict.getKey("/Subtype").isNameAndEquals("/Form")) {
            x.kind = pdf::XObject::Kind::Other;
            return x;
        }
        x.kind = pdf::XObject::Kind::Form;
        auto m = dict.getKey("/Matrix");
        if (m.isArray() && m.getArrayNItems() == 6) {
            double v[6];
            for (int i = 0; i < 6; ++i) v[i] = m.getArrayItem(i).isNumber() ? m.getArrayItem(i).getNumericValue() : 0;
            x.matrix = Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
        }
        auto box = dict.getKey("/BBox");
        if (box.isArray() && box.getArrayNItems() == 4) {
            std::array<double, 4> v{};
            for (int i = 0; i < 4; ++i) v[size_t(i)] = box.getArrayItem(i).isNumber() ? box.getArrayItem(i).getNumericValue() : 0;
            x.box = v;
        }
        x.ownResources = dict.getKey("/Resources").isDictionary();
        return x;
    };
    doc.formContent = [&](const pdf::XObject& form) {
        std::string content;
        append(objectOf(pdf, form.id), content, bytesLeft, parsed.fileBytes);
        return content;
    };
    std::string content;
    auto contents = page.getObjectHandle().getKey("/Contents");
    if (contents.isArray()) {
        const int n = contents.getArrayNItems();
        for (int i = 0; i < n; ++i) {
            append(contents.getArrayItem(i), content, bytesLeft, parsed.fileBytes);
            content += '\n';
        }
    } else if (!contents.isNull()) {
        append(contents, content, bytesLeft, parsed.fileBytes);
    }
    pdf::OperatorBudget budget(parsed.fileBytes);
    return pdf::paintPage(content, Matrix{}, doc, budget);
}

}  // namespace

std::shared_ptr<ParsedPdf> parsePdf(const std::string& path) {
    auto parsed = std::make_shared<ParsedPdf>();
    parsed->pdf.setSuppressWarnings(true);
    parsed->pdf.processFile(path.c_str());
    checkPageTree(parsed->pdf);
    parsed->pages = QPDFPageDocumentHelper(parsed->pdf).getAllPages();
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        if (std::fseek(f, 0, SEEK_END) == 0) parsed->fileBytes = uint64_t(std::max(0L, std::ftell(f)));
        std::fclose(f);
    }
    return parsed;
}

uint32_t pageCount(const ParsedPdf& pdf) { return uint32_t(pdf.pages.size()); }

namespace {

// The image's own description: CCITT code of one bit a sample.
void describeImage(QPDFObjectHandle image, ScannedPage& s) {
    QPDFObjectHandle dict = image.getDict();
    // A mask on the image makes parts of it clear: not a page's two colours.
    if (dict.getKey("/SMask").isStream() || dict.getKey("/Mask").isStream() || dict.getKey("/Mask").isArray())
        throw NotScanned("its image is masked (/SMask or /Mask)");
    auto filter = firstOf(dict.getKey("/Filter"));
    if (!filter.isName() || (filter.getName() != "/CCITTFaxDecode" && filter.getName() != "/CCF"))
        throw NotScanned("its image is not in CCITT code");
    auto parms = firstOf(dict.getKey("/DecodeParms"));
    const int width = intKey(dict, "/Width", 0), height = intKey(dict, "/Height", 0);
    if (width <= 0 || height <= 0 || intKey(parms, "/Columns", 1728) != width) throw NotScanned("bad image size");
    s.width = uint32_t(width);
    s.height = uint32_t(height);
    s.mask = boolKey(dict, "/ImageMask", false);
    if (!s.mask && intKey(dict, "/BitsPerComponent", 0) != 1) throw NotScanned("its image is not 1-bit");
    s.k = intKey(parms, "/K", 0);
    s.byteAligned = boolKey(parms, "/EncodedByteAlign", false);
    s.blackIs1 = boolKey(parms, "/BlackIs1", false);
    auto decode = dict.getKey("/Decode");
    s.decodeFlipped = decode.isArray() && decode.getArrayNItems() == 2 && decode.getArrayItem(0).isNumber() &&
                      decode.getArrayItem(0).getNumericValue() == 1;
    if (!s.mask) {
        auto space = dict.getKey("/ColorSpace");
        auto family = space.isArray() && space.getArrayNItems() > 0 ? space.getArrayItem(0) : space;
        if (space.isName() && (space.getName() == "/DeviceGray" || space.getName() == "/G" || space.getName() == "/CalGray")) {
            s.space = ScannedPage::Space::Gray;
        } else if (family.isNameAndEquals("/CalGray") ||
                   (family.isNameAndEquals("/ICCBased") && space.getArrayNItems() == 2 && space.getArrayItem(1).isStream() &&
                    intKey(space.getArrayItem(1).getDict(), "/N", 0) == 1)) {
            s.space = ScannedPage::Space::Gray;
        } else if (space.isArray() && space.getArrayNItems() == 4 && family.isNameAndEquals("/Indexed")) {
            // A palette over a device space, its table a string or a stream,
            // taken to RGB as the fill colours are.
            const auto base = deviceSpace(space.getArrayItem(1));
            auto table = space.getArrayItem(3);
            std::string bytes;
            if (table.isString()) bytes = table.getStringValue();
            else if (table.isStream() && table.getDict().getKey("/Length").isInteger() &&
                     table.getDict().getKey("/Length").getIntValue() <= 4096) {
                auto data = table.getStreamData(qpdf_dl_generalized);
                bytes.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
            }
            const size_t n = !base ? 0 : *base == FillColour::Space::Gray ? 1 : *base == FillColour::Space::Rgb ? 3 : 4;
            if (n && bytes.size() >= 2 * n) {
                s.space = ScannedPage::Space::IndexedRgb;
                for (size_t e = 0; e < 2; ++e) {
                    FillColour c{*base, {}, ""};
                    for (size_t k = 0; k < n; ++k) c.components.push_back(uint8_t(bytes[e * n + k]) / 255.0);
                    const Rgb rgb = *rgbOf(c);
                    s.lookup.append(reinterpret_cast<const char*>(rgb.data()), 3);
                }
            }
        }
    }
}

// How the stored rows are shown, from the vectors the image's columns and
// its rows (top row first) run along on the page as seen: a TIFF
// orientation code, or 0 when they are not along the page's edges.
int shownAs(double cx, double cy, double rx, double ry) {
    auto along = [](double x, double y) -> int {  // 1 right, 2 left, 3 up, 4 down, 0 neither
        const double tolerance = 1e-6 * std::max(std::fabs(x), std::fabs(y));
        if (std::fabs(y) <= tolerance && x != 0) return x > 0 ? 1 : 2;
        if (std::fabs(x) <= tolerance && y != 0) return y > 0 ? 3 : 4;
        return 0;
    };
    const int column = along(cx, cy), row = along(rx, ry);
    const int codes[5][5] = {{0, 0, 0, 0, 0},
                             // row:   right left up down
                             {0, 0, 0, 4, 1},   // columns to the right
                             {0, 0, 0, 3, 2},   // to the left
                             {0, 8, 7, 0, 0},   // up
                             {0, 5, 6, 0, 0}};  // down
    return codes[column][row];
}

}  // namespace

ScannedPage readScannedPage(ParsedPdf& pdf, uint32_t pageIndex) {
    ScannedPage s;
    const auto& pages = pdf.pages;
    s.pages = uint32_t(pages.size());
    if (pageIndex >= pages.size()) {
        s.problem = "no such page";
        return s;
    }
    QPDFPageObjectHelper page = pages[pageIndex];
    QPDFObjectHandle image;
    try {
        const PagePainting painter = paint(pdf, page);
        if (painter.painted.empty() && painter.inlineImages == 0) throw NotScanned("its image is not drawn");
        const size_t images = painter.painted.size() + size_t(painter.inlineImages);
        if (images > 1) throw NotScanned("it shows " + std::to_string(images) + " images");
        if (painter.painted.empty()) throw NotScanned("its image is inline in the content");
        const Painted& p = painter.painted.front();
        image = objectOf(pdf.pdf, p.image);
        describeImage(image, s);
        if (s.mask) {
            const auto fill = rgbOf(p.fill);
            if (!fill)
                throw NotScanned("its image mask is painted in " + p.fill.unknown + ", which the reader cannot tell");
            s.fill = *fill;
        }
        s.paper = p.paper;
        if (painter.sawText || painter.sawPaths)
            s.ignored = painter.sawText && painter.sawPaths ? "text and paths" : painter.sawText ? "text" : "paths";

        // The page as seen: /Rotate turns it clockwise, /UserUnit sizes its
        // unit (1/72 inch by default).
        auto rotate = page.getAttribute("/Rotate", false);
        const long long turns = rotate.isInteger() ? ((rotate.getIntValue() % 360) + 360) % 360 : 0;
        if (turns % 90) throw NotScanned("its /Rotate of " + std::to_string(turns) + " is not a multiple of 90");
        auto unit = page.getObjectHandle().getKey("/UserUnit");
        const double userUnit = unit.isNumber() && unit.getNumericValue() > 0 ? unit.getNumericValue() : 1;
        const Matrix& m = p.ctm;
        for (double v : {m.a, m.b, m.c, m.d, m.e, m.f})
            if (!std::isfinite(v)) throw NotScanned("its image is placed by a matrix out of range");
        if (!(std::fabs(m.determinant()) > 0)) throw NotScanned("its image is drawn with no area");
        double cx = m.a, cy = m.b, rx = -m.c, ry = -m.d;
        for (long long t = 0; t < turns; t += 90) {
            std::tie(cx, cy) = std::pair{cy, -cx};
            std::tie(rx, ry) = std::pair{ry, -rx};
        }
        s.shownAs = shownAs(cx, cy, rx, ry);
        if (s.shownAs == 0)
            throw NotScanned("its image is drawn turned by " +
                             std::to_string(std::lround(std::atan2(cy, cx) * 180 / 3.14159265358979323846)) +
                             " degrees or skewed, not along the page's edges");
        s.widthPoints = std::hypot(cx, cy) * userUnit;
        s.heightPoints = std::hypot(rx, ry) * userUnit;
    } catch (const NotScanned& e) {
        s.problem = e.what();
        return s;
    }
    auto code = image.getRawStreamData();
    s.code.assign(code->getBuffer(), code->getBuffer() + code->getSize());
    return s;
}

}  // namespace velm::raster::qpdfdoc
