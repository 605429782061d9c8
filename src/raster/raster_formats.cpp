// Formats by name, extension and content; the library's errors; one door to
// every reader and writer.
#include "velm/velm.h"
#include "raster.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <vector>

#include <cstdio>
#include <sys/types.h>

namespace velm::raster {

// The switch has no default, so a compiler that warns of unhandled enum values points here when a
// Format is added. Each name given here is one formatFromName takes back.
const char* formatName(Format f) {
    switch (f) {
    case Format::Velm: return "velm";
    case Format::Pbm: return "pbm";
    case Format::Png: return "png";
    case Format::Tiff: return "tiff";
    case Format::Pdf: return "pdf";
    }
    return "?";
}

std::optional<Format> formatFromName(const std::string& name) {
    std::string n = name;
    // The lambda takes unsigned char because tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
    if (n == "velm" || n == "vlm") return Format::Velm;
    if (n == "pbm" || n == "pnm" || n == "pgm" || n == "ppm" || n == "pam") return Format::Pbm;
    if (n == "png") return Format::Png;
    if (n == "tif" || n == "tiff") return Format::Tiff;
    if (n == "pdf") return Format::Pdf;
    return std::nullopt;
}

const char* pdfCodecName(PdfCodec c) { return c == PdfCodec::Jbig2 ? "jbig2" : "g4"; }

std::optional<PdfCodec> pdfCodecFromName(const std::string& name) {
    std::string n = name;
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
    if (n == "g4") return PdfCodec::G4;
    if (n == "jbig2") return PdfCodec::Jbig2;
    return std::nullopt;
}

// extension() keeps its dot, which substr(1) drops: "scan.TIF" gives ".TIF", then "TIF", then
// Format::Tiff. The empty check must come first, as substr(1) throws on an empty string.
std::optional<Format> formatFromExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    if (ext.empty()) return std::nullopt;
    return formatFromName(ext.substr(1));
}

std::optional<Format> formatFromBytes(const uint8_t* m, size_t n) {
    if (n > 0 && velmRecognises(m, n) == VELM_OK) return Format::Velm;
    if (n >= 2 && m[0] == 'P' && m[1] >= '1' && m[1] <= '7') return Format::Pbm;  // any netpbm file
    if (n >= 8 && std::memcmp(m, "\x89PNG\r\n\x1a\n", 8) == 0) return Format::Png;
    if (n >= 4 && ((m[0] == 'I' && m[1] == 'I' && m[2] == 42) || (m[0] == 'M' && m[1] == 'M' && m[3] == 42)))
        return Format::Tiff;
    if (n >= 5 && std::memcmp(m, "%PDF-", 5) == 0) return Format::Pdf;
    return std::nullopt;
}

std::optional<Format> formatFromContent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    uint8_t m[FORMAT_MAGIC_BYTES] = {};
    in.read(reinterpret_cast<char*>(m), sizeof m);
    const auto n = in.gcount();
    return formatFromBytes(m, n > 0 ? size_t(n) : 0);
}

std::string extensionOf(Format f) {
    switch (f) {
    case Format::Velm: return ".velm";
    case Format::Pbm: return ".pbm";
    case Format::Png: return ".png";
    case Format::Tiff: return ".tif";
    case Format::Pdf: return ".pdf";
    }
    return "";
}

std::unique_ptr<RasterReader> openRaster(Format f, const std::string& path, const ReaderOptions& options) {
    // Every buffer a reader takes is bounded by the file's data or a stated
    // budget; should the machine still refuse one, that is said plainly.
    try {
        switch (f) {
        case Format::Pbm: return openPbm(path, options);
        case Format::Png: return openPng(path, options);
        case Format::Tiff: return openTiff(path, options);
        case Format::Pdf: return openPdf(path, options);
        case Format::Velm: break;  // the host's Filter reads the format itself
        }
    } catch (const std::bad_alloc&) {
        throw Error(VELM_ERR_OUT_OF_MEMORY, path, "not enough memory to read it");
    }
    throw readError(path, "not a raster format this reader takes");
}

// Only TIFF and PDF are opened to be counted; the other formats give 1 without touching the file.
uint32_t pageCount(Format f, const std::string& path) {
    if (f == Format::Tiff) return tiffPageCount(path);
    if (f == Format::Pdf) return pdfPageCount(path);
    return 1;
}

namespace {

// A page whose rows show bottom-up, written to a format that cannot say so:
// rows wait in an unlinked temporary file (memory holds one row, and nothing
// stays behind whatever ends the process) and go to the writer last row
// first, so the file shows the page as it is seen.
class UprightWriter : public RasterWriter {
public:
    UprightWriter(std::unique_ptr<RasterWriter> inner, const std::string& path, const RasterInfo& info)
        : inner_(std::move(inner)), path_(path), height_(info.height), row_((size_t(info.width) + 7) / 8),
          spool_(std::tmpfile()) {
        if (!spool_) throw writeError(path_, std::string("cannot make a file to turn the page in: ") + std::strerror(errno));
    }
    ~UprightWriter() override { std::fclose(spool_); }
    UprightWriter(const UprightWriter&) = delete;
    UprightWriter& operator=(const UprightWriter&) = delete;
    void writeRow(uint32_t, const uint8_t* row) override {
        if (!row_.empty() && std::fwrite(row, 1, row_.size(), spool_) != row_.size()) spoolFailed();
    }
    void finish() override {
        for (uint32_t y = 0; y < height_; ++y) {
            if (!row_.empty()) {
                const uint64_t at = uint64_t(height_ - 1 - y) * row_.size();
                if (fseeko(spool_, off_t(at), SEEK_SET) != 0 || std::fread(row_.data(), 1, row_.size(), spool_) != row_.size())
                    spoolFailed();
            }
            inner_->writeRow(y, row_.data());
        }
        inner_->finish();
    }

private:
    [[noreturn]] void spoolFailed() const {
        throw writeError(path_, std::string("cannot keep the rows to turn the page: ") +
                                    (errno ? std::strerror(errno) : "short read"));
    }
    std::unique_ptr<RasterWriter> inner_;
    std::string path_;
    uint32_t height_;
    std::vector<uint8_t> row_;
    std::FILE* spool_;
};

}  // namespace

std::unique_ptr<RasterWriter> createRaster(Format f, const std::string& path, const RasterInfo& info, RowOrder order,
                                           const std::string& name) {
    const std::string& shown = name.empty() ? path : name;
    // PBM and PNG have no orientation: they get the page as it is seen.
    const bool turn = order == RowOrder::AsShown && rowsShownBottomUp(info) && (f == Format::Pbm || f == Format::Png);
    if (turn) {
        RasterInfo upright = info;
        upright.orientation = 1;
        return std::make_unique<UprightWriter>(createRaster(f, path, upright, RowOrder::AsStored, shown), shown, info);
    }
    switch (f) {
    case Format::Pbm: return createPbm(path, info, shown);
    case Format::Png: return createPng(path, info, shown);
    case Format::Tiff: return createTiff(path, info, shown);
    case Format::Velm:
    case Format::Pdf: break;
    }
    throw writeError(shown, "not a raster format this writer makes");
}

}  // namespace velm::raster
