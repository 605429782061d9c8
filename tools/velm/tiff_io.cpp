// TIFF: bilevel pages in any compression libtiff reads; other images only
// through a threshold. Written as CCITT G4.
#include "raster.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <tiffio.h>
#include <vector>

namespace velm::tool {

namespace {

// libtiff's handlers are set for the whole process, but it calls them on the thread that made the
// failing call. One string per thread keeps files handled in parallel from reporting each other's
// errors.
thread_local std::string g_lastTiffError;

// Each message replaces the one before, so the last one of a failing call is what lastError tells.
// Text past 511 characters is cut by vsnprintf.
void tiffError(const char*, const char* fmt, va_list args) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, args);
    g_lastTiffError = buf;
}
void tiffWarning(const char*, const char*, va_list) {}

// Both constructors call this before TIFFOpen, so that a failure to open is already caught by
// tiffError. The once flag keeps concurrent first uses from setting the handlers twice.
void installHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(tiffError);
        TIFFSetWarningHandler(tiffWarning);
    });
}

// The message is whatever came since the last clear, so the text is right only if g_lastTiffError
// was cleared when the file was opened or finished.
std::string lastError(const char* fallback) {
    return g_lastTiffError.empty() ? fallback : "TIFF: " + g_lastTiffError;
}

// As a member it closes the file even when the constructor of the reader or writer throws halfway,
// where their own destructors would not run.
struct TiffHandle {
    TIFF* tif = nullptr;
    ~TiffHandle() {
        if (tif) TIFFClose(tif);
    }
};

// Written as !(value > 0) so that NaN is refused along with zero and negatives. Any unit but the
// centimetre counts as inches: 78.74 per centimetre becomes 78.74 * 2.54 = 200 dpi.
std::optional<int32_t> dpi(float value, uint16_t unit) {
    if (!(value > 0)) return std::nullopt;
    const double perInch = unit == RESUNIT_CENTIMETER ? value * 2.54 : value;
    return static_cast<int32_t>(std::lround(perInch));
}

// Reads one page in one of two ways, chosen in the constructor. A bilevel page in strips is
// decoded a scanline at a time as rows are asked for, its bits passed on unchanged and
// info_.colours saying what they show. Any other page needs a threshold and is held whole as RGBA,
// each row being reduced to bits in readRow.
class TiffReader : public RasterReader {
public:
    TiffReader(const std::string& path, const ReadOptions& options) : path_(path) {
        installHandlers();
        g_lastTiffError.clear();
        handle_.tif = TIFFOpen(path.c_str(), "r");
        if (!handle_.tif) throw FileError(path, lastError("cannot open as TIFF"));
        TIFF* tif = handle_.tif;
        // The page is range-checked against the pages there are, never cut
        // to the width of libtiff's directory index.
        if (options.page > 0) {
            const uint64_t pages = TIFFNumberOfDirectories(tif);
            if (options.page >= pages || !TIFFSetDirectory(tif, static_cast<tdir_t>(options.page)))
                throw FileError(path, "has no page " + std::to_string(options.page) + " (pages are numbered from 0; it has " +
                                          std::to_string(pages) + ")");
        }
        // The defaults stand where a tag is absent, as TIFFGetField leaves its argument untouched
        // then. A missing size so reads as 0.
        uint32_t w = 0, h = 0;
        uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE, unit = RESUNIT_INCH;
        float xr = 0, yr = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        info_.width = w;
        info_.height = h;
        // Comes before any buffer is sized from the declared width and height, which are just
        // numbers in the file so far.
        checkDeclaredPixels(path, w, h, options);
        if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr)) info_.xResolution = dpi(xr, unit);
        if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr)) info_.yResolution = dpi(yr, unit);

        // Tiled pages are left out even at one bit, since TIFFReadScanline works on strips only.
        const bool bilevel = bps == 1 && spp == 1 && !TIFFIsTiled(tif) &&
                             (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK ||
                              photometric == PHOTOMETRIC_PALETTE);
        if (bilevel) {
            if (photometric == PHOTOMETRIC_MINISWHITE) info_.colours = {WHITE, BLACK};
            else if (photometric == PHOTOMETRIC_MINISBLACK) info_.colours = {BLACK, WHITE};
            else {
                uint16_t *r, *g, *b;
                // The three arrays belong to libtiff and are copied from at once. A one-bit
                // palette has two entries of 16 bits a channel, and the high byte is kept: 0xFFFF
                // becomes 0xFF.
                if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) throw FileError(path, "palette TIFF without colours");
                for (int e = 0; e < 2; ++e)
                    info_.colours[e] = Colour{uint8_t(r[e] >> 8), uint8_t(g[e] >> 8), uint8_t(b[e] >> 8)};
            }
            scanline_.resize(TIFFScanlineSize(tif));
        } else if (options.threshold) {
            // Other images go through libtiff's RGBA reader, which wants the
            // whole page.
            if (uint64_t(w) * h > (uint64_t(1) << 28)) throw FileError(path, "too large to convert with --threshold");
            // At most 2^28 pixels get past the check above, so at four bytes each this takes no
            // more than 1 GiB.
            rgba_.resize(size_t(w) * h);
            if (!TIFFReadRGBAImageOriented(tif, w, h, rgba_.data(), ORIENTATION_TOPLEFT, 0))
                throw FileError(path, lastError("cannot read the image"));
            // Set in this branch alone; readRow takes its presence as the sign that rgba_ holds
            // the page and scanline_ is empty.
            threshold_ = *options.threshold;
        } else {
            throw FileError(path, "not a bilevel TIFF (" + std::to_string(bps) + " bits x " + std::to_string(spp) +
                                      " samples" + (TIFFIsTiled(tif) ? ", tiled" : "") + "); convert it with --threshold");
        }
    }
    void readRow(uint32_t y, uint8_t* row) override {
        // Packed rows take whole bytes: a width of 10 gives 17 / 8 = 2. The caller's row must have
        // room for that many.
        const size_t bytes = (info_.width + 7) / 8;
        if (!threshold_) {
            // Rows are best asked for from the top down: in compressed data libtiff cannot step
            // back without decoding the strip again from its start.
            if (TIFFReadScanline(handle_.tif, scanline_.data(), y, 0) < 0)
                throw FileError(path_, lastError("cannot decode") + " at row " + std::to_string(y));
            std::memcpy(row, scanline_.data(), bytes);
            return;
        }
        // The loop below only sets bits, so the row has to start out as zeros.
        std::memset(row, 0, bytes);
        const uint32_t* px = rgba_.data() + size_t(y) * info_.width;
        for (uint32_t x = 0; x < info_.width; ++x) {
            const uint32_t p = px[x], a = TIFFGetA(p);
            // Composite on white, then the luminance.
            const double r = (TIFFGetR(p) * a + 255 * (255 - a)) / 255.0, g = (TIFFGetG(p) * a + 255 * (255 - a)) / 255.0,
                         b = (TIFFGetB(p) * a + 255 * (255 - a)) / 255.0;
            // The leftmost pixel is the high bit: x = 10 sets 0x20 in byte 1. The comparison is
            // strict, so a threshold of 0 sets no bit, and a luminance equal to the threshold
            // leaves its bit 0.
            if (0.299 * r + 0.587 * g + 0.114 * b < *threshold_) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
    }

private:
    std::string path_;
    TiffHandle handle_;
    std::vector<uint8_t> scanline_;
    std::vector<uint32_t> rgba_;
    std::optional<int> threshold_;
};

// Writes one bilevel page as G4. The constructor sets the tags, writeRow is then called for the
// rows in order, and finish closes the file and reports late errors. Without finish the handle's
// destructor still closes the file, but what fails there is not told to anyone.
class TiffWriter : public RasterWriter {
public:
    TiffWriter(const std::string& path, const RasterInfo& info) : path_(path) {
        installHandlers();
        g_lastTiffError.clear();
        handle_.tif = TIFFOpen(path.c_str(), "w");
        if (!handle_.tif) throw FileError(path, lastError("cannot create"));
        TIFF* tif = handle_.tif;
        // Serves just to ask inkBit() which bit value is ink under these colours.
        ImageDescription d;
        d.colours = info.colours;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, info.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, info.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        // Bits as they stand; the photometric says which one is ink.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, d.inkBit() == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // libtiff derives its default from the size of a scanline, so the width, bit depth and
        // sample count must be set before this call.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
        // Written as a pair or not at all, and in inches, the unit dpi() converts to on reading.
        if (info.xResolution && info.yResolution) {
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(*info.xResolution));
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(*info.yResolution));
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        }
        // One byte more than a packed row, so 1728 pixels give 216 + 1. writeRow relies on this
        // and copies size() - 1 bytes.
        row_.resize((info.width + 7) / 8 + 1);
    }
    void writeRow(uint32_t y, const uint8_t* row) override {
        // TIFFWriteScanline takes a buffer it may change, and the caller's row is const, so it is
        // given a copy.
        std::memcpy(row_.data(), row, row_.size() - 1);
        if (TIFFWriteScanline(handle_.tif, row_.data(), y, 0) < 0) throw FileError(path_, lastError("write failed"));
    }
    void finish() override {
        TIFF* tif = handle_.tif;
        // Let go before closing, so that the destructor does not close the file a second time if
        // the throw below is reached. No row can be written after this.
        handle_.tif = nullptr;
        // TIFFClose returns nothing, so a failure in writing the last strip or the directory shows
        // up only through the handler. Clearing first makes any text found afterwards belong to
        // these two calls.
        g_lastTiffError.clear();
        TIFFFlush(tif);
        TIFFClose(tif);
        if (!g_lastTiffError.empty()) throw FileError(path_, lastError("write failed"));
    }

private:
    std::string path_;
    TiffHandle handle_;
    std::vector<uint8_t> row_;
};

}  // namespace

std::unique_ptr<RasterReader> openTiff(const std::string& path, const ReadOptions& options) {
    return std::make_unique<TiffReader>(path, options);
}

std::unique_ptr<RasterWriter> createTiff(const std::string& path, const RasterInfo& info) {
    return std::make_unique<TiffWriter>(path, info);
}

}  // namespace velm::tool
