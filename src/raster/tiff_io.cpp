// TIFF: bilevel pages in any compression libtiff reads; other images through
// the colour rules. Written as CCITT G4 by TiffPagesWriter.
#include "packed_image.h"
#include "velm/raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <tiffio.h>
#include <vector>

namespace velm::raster {

namespace {

thread_local std::string g_lastTiffError;

void tiffError(const char*, const char* fmt, va_list args) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, args);
    g_lastTiffError = buf;
}
void tiffWarning(const char*, const char*, va_list) {}

void installHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(tiffError);
        TIFFSetWarningHandler(tiffWarning);
    });
}

std::string lastError(const char* fallback) {
    return g_lastTiffError.empty() ? fallback : "TIFF: " + g_lastTiffError;
}

struct TiffHandle {
    TIFF* tif = nullptr;
    ~TiffHandle() {
        if (tif) TIFFClose(tif);
    }
};

std::optional<int32_t> dpi(float value, uint16_t unit) {
    if (!(value > 0)) return std::nullopt;
    const double perInch = unit == RESUNIT_CENTIMETER ? value * 2.54 : value;
    return static_cast<int32_t>(std::lround(perInch));
}

// Which bit value is paper (the lighter colour).
int paperBit(const RasterInfo& info) {
    ImageDescription d;
    d.colours = info.colours;
    return 1 - d.inkBit();
}

double luminance(uint32_t p) {
    // Composited on white paper.
    const uint32_t a = TIFFGetA(p);
    const double r = (TIFFGetR(p) * a + 255 * (255 - a)) / 255.0, g = (TIFFGetG(p) * a + 255 * (255 - a)) / 255.0,
                 b = (TIFFGetB(p) * a + 255 * (255 - a)) / 255.0;
    return 0.299 * r + 0.587 * g + 0.114 * b;
}

Colour composited(uint32_t p) {
    const uint32_t a = TIFFGetA(p);
    auto on = [a](uint32_t v) { return uint8_t((v * a + 255 * (255 - a) + 127) / 255); };
    return Colour{on(TIFFGetR(p)), on(TIFFGetG(p)), on(TIFFGetB(p))};
}

class TiffReader : public RasterReader {
public:
    TiffReader(const std::string& path, const ReadOptions& options) : path_(path), name_(options.displayName.empty() ? path : options.displayName), lenient_(options.lenient), notes_(options) {
        installHandlers();
        g_lastTiffError.clear();
        handle_.tif = TIFFOpen(path.c_str(), "r");
        if (!handle_.tif) throw readError(path, lastError("cannot open as TIFF"));
        TIFF* tif = handle_.tif;
        const uint32_t pages = TIFFNumberOfDirectories(tif);
        if (options.page >= pages || (options.page > 0 && !TIFFSetDirectory(tif, options.page)))
            throw readError(path, "has no page " + std::to_string(options.page) + " (it has " + std::to_string(pages) +
                                      (pages == 1 ? " page, 0" : " pages, 0 to " + std::to_string(pages - 1)) +
                                      "; --page counts from 0)");
        if (pages > 1 && !options.pageGiven)
            readerNote(options, name_ + ": took page 0 of its " + std::to_string(pages) + " pages (--page 0 to " +
                                    std::to_string(pages - 1) + " for another)");
        g_lastTiffError.clear();
        uint32_t w = 0, h = 0;
        uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE, unit = RESUNIT_INCH, orientation = 1;
        float xr = 0, yr = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        checkDeclaredPixels(path, w, h, options);
        TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
        if (orientation < 1 || orientation > 8) orientation = 1;
        const bool swap = orientation >= 5;
        info_.width = swap ? h : w;
        info_.height = swap ? w : h;
        std::optional<int32_t> xdpi, ydpi;
        if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr)) xdpi = dpi(xr, unit);
        if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr)) ydpi = dpi(yr, unit);
        info_.xResolution = swap ? ydpi : xdpi;
        info_.yResolution = swap ? xdpi : ydpi;

        const bool bilevel = bps == 1 && spp == 1 &&
                             (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK ||
                              photometric == PHOTOMETRIC_PALETTE);
        if (bilevel) {
            if (photometric == PHOTOMETRIC_MINISWHITE) info_.colours = {WHITE, BLACK};
            else if (photometric == PHOTOMETRIC_MINISBLACK) info_.colours = {BLACK, WHITE};
            else {
                uint16_t *r, *g, *b;
                if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) throw readError(path, "palette TIFF without colours");
                for (int e = 0; e < 2; ++e)
                    info_.colours[e] = Colour{uint8_t(r[e] >> 8), uint8_t(g[e] >> 8), uint8_t(b[e] >> 8)};
            }
            scanline_.resize(TIFFScanlineSize(tif));
            if (TIFFIsTiled(tif)) {
                uint32_t th = 0;
                TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
                // Upright tiles are read a band of tiles at a time.
                if (orientation == 1 && th > 0 && th <= 4096) {
                    band_ = true;
                    return;
                }
                readTiles(w, h, 0, h);
            } else if (orientation != 1) {
                readStrips(w, h);
            } else {
                return;  // rows are handed out as they are read
            }
        } else {
            readColour(w, h, orientation, options.threshold);
        }
        image_ = upright(std::move(image_), orientation);
        buffered_ = true;
    }
    void readRow(uint32_t y, uint8_t* row) override {
        const size_t bytes = (info_.width + 7) / 8;
        if (bytes == 0) return;  // a page of no columns has nothing to copy
        if (band_ && !failedAt_ && (image_.height == 0 || y < bandStart_ || y >= bandStart_ + image_.height)) {
            uint32_t th = 0;
            TIFFGetField(handle_.tif, TIFFTAG_TILELENGTH, &th);
            bandStart_ = y / th * th;
            readTiles(info_.width, info_.height, bandStart_, std::min(th, info_.height - bandStart_));
        }
        if (buffered_ || (band_ && !failedAt_)) {
            std::memcpy(row, image_.row(y - (band_ ? bandStart_ : 0)), bytes);
            return;
        }
        if (failedAt_) {
            std::memset(row, paperBit(info_) ? 0xFF : 0, bytes);
            if (info_.width % 8) row[bytes - 1] &= uint8_t(0xFF << (8 - info_.width % 8));
            return;
        }
        if (!scanline(y)) {
            readRow(y, row);
            return;
        }
        std::memcpy(row, scanline_.data(), bytes);
    }

private:
    // One stored row into scanline_; false once a read error has been
    // forgiven (--lenient) and the rest is paper. Throws otherwise.
    bool scanline(uint32_t y) {
        g_lastTiffError.clear();
        const int r = TIFFReadScanline(handle_.tif, scanline_.data(), y, 0);
        // libtiff reports some damage (a bad code word) and still returns
        // the row: what it reported counts as a failure all the same.
        if (r >= 0 && g_lastTiffError.empty()) return true;
        const std::string cause = lastError("cannot decode");
        if (!lenient_) throw readError(path_, cause, y);
        warnKeptRows(notes_, name_, cause, y);
        failedAt_ = y;
        return false;
    }
    void readStrips(uint32_t w, uint32_t h) {
        image_.allocate(w, h, path_);
        const int paper = paperBit(info_);
        for (uint32_t y = 0; y < h; ++y) {
            if (!scanline(y)) {
                fillRows(image_, y, paper);
                return;
            }
            std::memcpy(image_.row(y), scanline_.data(), image_.rowBytes());
            maskPadding(y);
        }
    }
    // Rows first..first+rows-1 of the page from its tiles, into image_.
    void readTiles(uint32_t w, uint32_t h, uint32_t first, uint32_t rows) {
        TIFF* tif = handle_.tif;
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        if (tw == 0 || th == 0 || tw % 8) throw readError(path_, "TIFF tiles of an unusable size");
        image_.allocate(w, rows, path_);
        std::vector<uint8_t> tile(TIFFTileSize(tif));
        const size_t tileRow = TIFFTileRowSize(tif);
        if (tileRow * th > tile.size() || tileRow * 8 < tw) throw readError(path_, "TIFF tiles of an unusable size");
        for (uint32_t ty = first / th * th; ty < first + rows; ty += th) {
            for (uint32_t tx = 0; tx < w; tx += tw) {
                g_lastTiffError.clear();
                if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0 || !g_lastTiffError.empty()) {
                    const std::string cause = lastError("cannot decode");
                    if (!lenient_) throw readError(path_, cause, ty);
                    warnKeptRows(notes_, name_, cause, ty);
                    fillRows(image_, ty - first, paperBit(info_));
                    if (band_) failedAt_ = ty;
                    return;
                }
                const size_t bytes = (std::min(tw, w - tx) + 7) / 8;
                for (uint32_t y = std::max(ty, first); y < std::min({h, ty + th, first + rows}); ++y)
                    std::memcpy(image_.row(y - first) + tx / 8, tile.data() + (y - ty) * tileRow, bytes);
            }
        }
        for (uint32_t y = 0; y < rows; ++y) maskPadding(y);
    }
    void maskPadding(uint32_t y) {
        if (image_.width % 8) image_.row(y)[image_.rowBytes() - 1] &= uint8_t(0xFF << (8 - image_.width % 8));
    }
    // Grey, colour and deeper images through libtiff's RGBA reader, in the
    // stored order (turned upright afterwards, as bilevel pages are):
    // thresholded, or read exactly when they hold only two colours.
    void readColour(uint32_t w, uint32_t h, int orientation, std::optional<int> threshold) {
        TIFF* tif = handle_.tif;
        if (uint64_t(w) * h > (uint64_t(1) << 28)) throw readError(path_, "too large to convert (more than 2^28 pixels)");
        char emsg[1024] = "";
        TIFFRGBAImage img;
        if (!TIFFRGBAImageOK(tif, emsg) || !TIFFRGBAImageBegin(&img, tif, 0, emsg))
            throw readError(path_, std::string("TIFF: ") + emsg);
        img.req_orientation = uint16_t(orientation);
        std::vector<uint32_t> rgba(size_t(w) * h);
        g_lastTiffError.clear();
        const int ok = TIFFRGBAImageGet(&img, rgba.data(), w, h);
        TIFFRGBAImageEnd(&img);
        std::optional<uint32_t> badRow;
        if (!ok || !g_lastTiffError.empty()) {
            const std::string cause = lastError("cannot read the image");
            if (!lenient_) throw readError(path_, cause);
            // The RGBA reader does not say where: nothing is kept.
            warnKeptRows(notes_, name_, cause, 0);
            badRow = 0;
        }
        image_.allocate(w, h, path_);
        if (threshold) {
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    if (luminance(rgba[size_t(y) * w + x]) < *threshold) image_.set(x, y);
        } else {
            // Two colours at most: the darker is ink (bit 1).
            std::optional<Colour> first, second;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    const Colour c = composited(rgba[size_t(y) * w + x]);
                    if (!first || c == *first) first = c;
                    else if (!second) second = c;
                    else if (c != *second)
                        throw readError(path_, "not a bilevel TIFF (" + describe() + " with a third colour at " +
                                                   std::to_string(x) + "," + std::to_string(y) +
                                                   "); convert it with --threshold");
                }
            info_.colours = twoColours(first.value_or(WHITE), second);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    if (composited(rgba[size_t(y) * w + x]) == info_.colours[1]) image_.set(x, y);
        }
        if (badRow) fillRows(image_, *badRow, 0);
    }
    std::string describe() const {
        uint16_t bps = 1, spp = 1;
        TIFFGetFieldDefaulted(handle_.tif, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(handle_.tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        return std::to_string(bps) + " bits x " + std::to_string(spp) + " samples";
    }
    std::string path_;
    std::string name_;  // for warnings
    TiffHandle handle_;
    std::vector<uint8_t> scanline_;
    bool lenient_ = false;
    ReadOptions notes_;  // where notes go
    std::optional<uint32_t> failedAt_;
    bool buffered_ = false;
    bool band_ = false;  // tiles read a band at a time into image_, from bandStart_
    uint32_t bandStart_ = 0;
    PackedImage image_;
};

// A single page is a one-page document: the one G4 writer, TiffPagesWriter.
class TiffWriter : public RasterWriter {
public:
    TiffWriter(const std::string& path, const RasterInfo& info) : pages_(path) { pages_.beginPage(info); }
    void writeRow(uint32_t y, const uint8_t* row) override { pages_.writeRow(y, row); }
    void finish() override {
        pages_.endPage();
        pages_.finish();
    }

private:
    TiffPagesWriter pages_;
};

}  // namespace

std::unique_ptr<RasterReader> openTiff(const std::string& path, const ReadOptions& options) {
    return std::make_unique<TiffReader>(path, options);
}

std::unique_ptr<RasterWriter> createTiff(const std::string& path, const RasterInfo& info) {
    return std::make_unique<TiffWriter>(path, info);
}

}  // namespace velm::raster
