// TIFF: bilevel pages in any compression libtiff reads; other images through
// the colour rules. Written as CCITT G4 by TiffPagesWriter.
#include "packed_image.h"
#include "tiff_pages.h"
#include "colour_rules.hpp"
#include "velm/results.h"
#include "raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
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
// Warnings are dropped, but for the CCITT decoder's word of damage in a row.
void tiffWarning(const char*, const char* fmt, va_list args) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, args);
    if (isCcittDamage(buf) && g_lastTiffError.empty()) g_lastTiffError = buf;
}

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

// Which bit value is paper (the lighter colour).
int paperBit(const RasterInfo& info) { return 1 - colour::inkOf(info.colours[0], info.colours[1]); }

// The most bytes one byte of a compression's code can become, where there
// is such a bound: a file cannot hold more image data than its code times
// that (0: no bound, as CCITT's code of a blank row is a bit at any width).
uint64_t expansionBound(uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 128;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1040;
    case COMPRESSION_LZW: return 4096;
    default: return 0;
    }
}

bool isCcitt(uint16_t compression) {
    return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ||
           compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
}

// A tile bigger than this is refused, whatever the image.
constexpr uint64_t MAX_TILE_BYTES = uint64_t(64) << 20;
constexpr uint32_t MAX_PIXEL_BITS = 512;

class TiffReader : public RasterReader {
public:
    TiffReader(const std::string& path, const ReaderOptions& options)
        : path_(path), name_(options.displayName.empty() ? path : options.displayName), lenient_(options.lenient), notes_(options) {
        installHandlers();
        g_lastTiffError.clear();
        handle_.tif = TIFFOpen(path.c_str(), "r");
        if (!handle_.tif) throw Error(VELM_ERR_OPEN_FAILED, path, lastError("cannot open as TIFF"));
        TIFF* tif = handle_.tif;
        const uint32_t pages = TIFFNumberOfDirectories(tif);
        if (options.page >= pages || (options.page > 0 && !TIFFSetDirectory(tif, options.page)))
            throw Error(ERROR_NO_SUCH_PAGE, path,
                        "has no page " + std::to_string(options.page) + " (it has " + std::to_string(pages) +
                            (pages == 1 ? " page, 0" : " pages, 0 to " + std::to_string(pages - 1)) + ")");
        if (pages > 1 && !options.pageGiven)
            readerNote(options, name_ + ": took page 0 of its " + std::to_string(pages) + " pages (0 to " +
                                    std::to_string(pages - 1) + ")");
        g_lastTiffError.clear();
        uint32_t w = 0, h = 0;
        uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE, unit = RESUNIT_INCH, orientation = 1,
                 compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
        float xr = 0, yr = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
        checkDeclaredPixels(path, w, h, options);
        checkSizes(w, h, compression, bps, spp);
        storedHeight_ = h;
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat_);
        checkLayout(bps, spp, photometric, planar);
        TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
        if (orientation < 1 || orientation > 8) orientation = 1;
        // Row 0 at the bottom is kept as stored and said, as the format and
        // every writer say it (a page that went out so comes back the same);
        // other turns and mirrors are made as the page is meant to be seen.
        const int turn = orientation == 4 ? 1 : orientation;
        info_.orientation = orientation == 4 ? 4 : 1;
        checkTurnedPage(w, h, turn, path);
        const bool swap = orientation >= 5;
        info_.width = swap ? h : w;
        info_.height = swap ? w : h;
        std::optional<int32_t> xdpi, ydpi;
        const double perInch = unit == RESUNIT_CENTIMETER ? 2.54 : 1;
        if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr)) xdpi = resolutionFrom(xr * perInch, w, h, name_);
        if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr)) ydpi = resolutionFrom(yr * perInch, w, h, name_);
        info_.xResolution = swap ? ydpi : xdpi;
        info_.yResolution = swap ? xdpi : ydpi;

        const bool bilevel = bps == 1 && spp == 1 && sampleFormat_ == SAMPLEFORMAT_UINT &&
                             (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK ||
                              photometric == PHOTOMETRIC_PALETTE);
        if (bilevel) {
            if (photometric == PHOTOMETRIC_MINISWHITE) info_.colours = {WHITE, BLACK};
            else if (photometric == PHOTOMETRIC_MINISBLACK) info_.colours = {BLACK, WHITE};
            else {
                uint16_t *r, *g, *b;
                if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) throw readError(path, "palette TIFF without colours");
                info_.colours = colour::distinctColours(colour::Level{r[0], g[0], b[0]}, colour::Level{r[1], g[1], b[1]}, 65535);
            }
            scanline_.resize(TIFFScanlineSize(tif));
            if (TIFFIsTiled(tif)) {
                uint32_t th = 0;
                TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
                // Upright tiles are read a band of tiles at a time.
                if (turn == 1 && th > 0 && th <= 4096) {
                    band_ = true;
                    return;
                }
                readTiles(w, h, 0, h);
            } else if (turn != 1) {
                readStrips(w, h);
            } else {
                return;  // rows are handed out as they are read
            }
        } else {
            const bool ownSamples = planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tif) &&
                                    (bps == 1 || bps == 2 || bps == 4 || bps == 8 || bps == 16 ||
                                     (sampleFormat_ == SAMPLEFORMAT_IEEEFP && (bps == 32 || bps == 64))) &&
                                    (((photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
                                      (spp == 1 || spp == 2)) ||
                                     (photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4)) ||
                                     (photometric == PHOTOMETRIC_PALETTE && spp == 1 && bps <= 8));
            if (ownSamples) {
                if (readSamples(w, h, bps, spp, photometric, turn, options.threshold)) return;
            } else {
                readColour(w, h, orientation, options.threshold);
            }
        }
        image_ = upright(std::move(image_), turn);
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
        if (streamSamples_) {
            if (!scanline(y)) return readRow(y, row);
            unpack();
            colour::thresholdRow(samples_.data(), info_.width, layout_, threshold_, row);
            return;
        }
        if (!scanline(y)) {
            readRow(y, row);
            return;
        }
        std::memcpy(row, scanline_.data(), bytes);
    }

private:
    // Refuses what would cost memory far past the data: a CCITT page wider
    // than its coder is bounded to, tiles beyond the image or the budget,
    // and more image data than the file's code can give.
    void checkSizes(uint32_t w, uint32_t h, uint16_t compression, uint16_t bps, uint16_t spp) {
        TIFF* tif = handle_.tif;
        // A pixel of the layouts read here is at most four 64-bit samples and
        // a few extra ones; libtiff holds whole rows of whatever is declared,
        // and not every codec's output is bounded by its input.
        if (uint32_t(bps) * spp > MAX_PIXEL_BITS)
            throw readError(path_, "TIFF pixels of " + std::to_string(spp) + " samples of " + std::to_string(bps) +
                                       " bits (a pixel may not pass " + std::to_string(MAX_PIXEL_BITS) + " bits)");
        if (isCcitt(compression) && w > MAX_CCITT_WIDTH)
            throw readError(path_, "a CCITT page " + std::to_string(w) + " pixels wide, past the " +
                                       std::to_string(MAX_CCITT_WIDTH) + " this reader decodes");
        // No codec, no pixels: refused before libtiff sizes its buffers for
        // data it cannot decode.
        if (!TIFFIsCODECConfigured(compression))
            throw readError(path_, "TIFF compression " + std::to_string(compression) + " is not one this reader decodes");
        uint64_t declared = 0;
        if (TIFFIsTiled(tif)) {
            uint32_t tw = 0, th = 0;
            TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
            const uint64_t tileBytes = uint64_t(TIFFTileSize64(tif));
            // A tile may pass the image's edges (a small image in one tile
            // of the writer's size is valid): what it costs is its bytes.
            if (tw == 0 || th == 0 || tileBytes > MAX_TILE_BYTES)
                throw readError(path_, "TIFF tiles of " + std::to_string(tw) + " x " + std::to_string(th) +
                                           " for an image of " + std::to_string(w) + " x " + std::to_string(h) +
                                           " (a tile may not pass " + std::to_string(MAX_TILE_BYTES >> 20) + " MiB)");
            declared = tileBytes * uint64_t(TIFFNumberOfTiles(tif));
        } else {
            declared = uint64_t(TIFFScanlineSize64(tif)) * h;
        }
        const uint64_t ratio = expansionBound(compression);
        if (!ratio) return;
        uint64_t* counts = nullptr;
        uint64_t code = 0;
        const uint32_t n = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
        if (TIFFGetField(tif, TIFFIsTiled(tif) ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) && counts)
            for (uint32_t i = 0; i < n; ++i) code += counts[i];
        struct stat st {};
        if (::stat(path_.c_str(), &st) == 0) code = std::min<uint64_t>(code, uint64_t(st.st_size));
        checkDataFor(path_, declared, code, ratio);
    }
    // Refuses the layouts this reader does not read, rather than taking
    // them for others: sample formats other than unsigned and signed
    // integers and IEEE floats (and those only where a scale can be said),
    // LogLuv, and separate planes with extra samples.
    void checkLayout(uint16_t bps, uint16_t spp, uint16_t photometric, uint16_t planar) {
        const uint16_t f = sampleFormat_;
        if (photometric == PHOTOMETRIC_LOGLUV || photometric == PHOTOMETRIC_LOGL)
            throw readError(path_, "a LogLuv TIFF (high dynamic range light, not a page's colours) is not read");
        if (f != SAMPLEFORMAT_UINT && f != SAMPLEFORMAT_INT && f != SAMPLEFORMAT_IEEEFP)
            throw readError(path_, "TIFF SampleFormat " + std::to_string(f) +
                                       " is not read (only unsigned and signed integers and IEEE floats)");
        if (f == SAMPLEFORMAT_INT && bps != 8 && bps != 16)
            throw readError(path_, "signed TIFF samples of " + std::to_string(bps) + " bits are not read (8 or 16)");
        if (f == SAMPLEFORMAT_IEEEFP && bps != 16 && bps != 32 && bps != 64)
            throw readError(path_, "IEEE float TIFF samples of " + std::to_string(bps) +
                                       " bits are not read (16, 32 or 64)");
        if (f != SAMPLEFORMAT_UINT &&
            (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_RGB))
            throw readError(path_, std::string(f == SAMPLEFORMAT_INT ? "signed" : "float") +
                                       " TIFF samples are read for grey and RGB only, not photometric " +
                                       std::to_string(photometric));
        if (f != SAMPLEFORMAT_UINT && (TIFFIsTiled(handle_.tif) || planar != PLANARCONFIG_CONTIG))
            throw readError(path_, std::string(f == SAMPLEFORMAT_INT ? "signed" : "float") +
                                       " TIFF samples are read from strips of contiguous samples only");
        const uint16_t colours = photometric == PHOTOMETRIC_RGB ? 3 : photometric == PHOTOMETRIC_SEPARATED ? 4 : 1;
        if (planar == PLANARCONFIG_SEPARATE && spp > colours)
            throw readError(path_, "a TIFF of separate planes with " + std::to_string(spp - colours) +
                                       " extra sample" + (spp - colours == 1 ? "" : "s") + " is not read");
    }
    // IEEE float sample i of the scanline as stored.
    double rawFloat(const uint8_t* in, size_t i) const {
        double v = 0;
        if (bps_ == 32) {
            float f;
            std::memcpy(&f, in + 4 * i, 4);
            v = f;
        } else if (bps_ == 64) {
            std::memcpy(&v, in + 8 * i, 8);
        } else {
            uint16_t h;
            std::memcpy(&h, in + 2 * i, 2);
            const int exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
            v = exponent == 0    ? std::ldexp(mantissa, -24)
                : exponent == 31 ? (mantissa ? std::nan("") : INFINITY)
                                 : std::ldexp(mantissa | 0x400, exponent - 25);
            if (h & 0x8000) v = -v;
        }
        return v;
    }
    // IEEE float sample i of the scanline, its range (floatLow_ to
    // floatHigh_, 0 to 1 unless the file says otherwise; alpha's always 0
    // to 1) to 0..65535.
    uint32_t floatSample(const uint8_t* in, size_t i, bool alpha) const {
        const double low = alpha ? 0 : floatLow_, high = alpha ? 1 : floatHigh_;
        const double v = (rawFloat(in, i) - low) / (high - low);
        if (!(v > 0)) return 0;  // below the range, or not a number
        return v >= 1 ? 65535 : uint32_t(std::lround(v * 65535));
    }
    // The range float samples are read on: SMinSampleValue and
    // SMaxSampleValue where the file gives them; else 0 to 1, the
    // convention, where every sample is on it; else the data's own lowest
    // and highest, said in a note, found by a first pass over the rows (a
    // row in memory). Never clamped silently: samples that are not numbers,
    // with nothing to place them, are refused.
    void findFloatRange(uint32_t h, unsigned colourSamples) {
        TIFF* tif = handle_.tif;
        double lo = 0, hi = 0;
        if (TIFFGetField(tif, TIFFTAG_SMINSAMPLEVALUE, &lo) && TIFFGetField(tif, TIFFTAG_SMAXSAMPLEVALUE, &hi)) {
            if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo))
                throw readError(path_, "float TIFF with SMinSampleValue " + number(lo) + " not below SMaxSampleValue " +
                                           number(hi));
            floatLow_ = lo, floatHigh_ = hi;
            return;
        }
        double least = INFINITY, most = -INFINITY;
        for (uint32_t y = 0; y < h; ++y) {
            g_lastTiffError.clear();
            // A row that does not decode is the second pass's to report.
            if (TIFFReadScanline(tif, scanline_.data(), y, 0) < 0 || !g_lastTiffError.empty()) break;
            for (uint32_t x = 0; x < samplesWidth_; ++x)
                for (unsigned k = 0; k < colourSamples; ++k) {
                    const double v = rawFloat(scanline_.data(), size_t(x) * rawChannels_ + k);
                    if (!std::isfinite(v))
                        throw readError(path_, "float TIFF samples that are not numbers (" + number(v) +
                                                   " at row " + std::to_string(y) +
                                                   "), and no SMinSampleValue and SMaxSampleValue to place them");
                    least = std::min(least, v), most = std::max(most, v);
                }
        }
        if (!(least < most) || (least >= 0 && most <= 1)) return;  // none, one value, or on 0..1
        floatLow_ = least, floatHigh_ = most;
        readerNote(notes_, name_ + ": float samples from " + number(least) + " to " + number(most) +
                               ", not on 0 to 1 and with no SMinSampleValue and SMaxSampleValue: read on that range");
    }
    static std::string number(double v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g", v);
        return buf;
    }
    // Why a row failed: code that ran out before the rows, or libtiff's word.
    std::string decodeCause() const {
        if (g_lastTiffError.find("Premature EO") != std::string::npos) return ccittCause(g_lastTiffError, storedHeight_);
        return lastError("cannot decode");
    }
    // One stored row into scanline_; false once a read error has been
    // forgiven (--lenient) and the rest is paper. Throws otherwise.
    bool scanline(uint32_t y) {
        g_lastTiffError.clear();
        const int r = TIFFReadScanline(handle_.tif, scanline_.data(), y, 0);
        // libtiff reports some damage (a bad code word) and still returns
        // the row: what it reported counts as a failure all the same.
        if (r >= 0 && g_lastTiffError.empty()) return true;
        const std::string cause = decodeCause();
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
                    const std::string cause = decodeCause();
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
    // The scanline's samples, one a pixel's channel at their own precision:
    // grey the right way up (MINISWHITE inverted), a palette's indexes as
    // its 16-bit colours.
    void unpack() {
        const uint32_t w = samplesWidth_;
        const unsigned n = rawChannels_;
        const uint8_t* in = scanline_.data();
        const bool floats = sampleFormat_ == SAMPLEFORMAT_IEEEFP, signedInts = sampleFormat_ == SAMPLEFORMAT_INT;
        const uint32_t max = floats ? 65535 : (1u << bps_) - 1;
        uint16_t* out = samples_.data();
        for (uint32_t x = 0; x < w; ++x) {
            for (unsigned k = 0; k < n; ++k) {
                const size_t i = size_t(x) * n + k;
                uint32_t v;
                if (floats) v = floatSample(in, i, extra_ >= 0 && k + 1 == n);
                else if (bps_ == 16) v = reinterpret_cast<const uint16_t*>(in)[i];
                else if (bps_ == 8) v = in[i];
                else v = (in[i * bps_ / 8] >> (8 - bps_ - (i * bps_) % 8)) & max;
                // Two's complement from the least value up: -2^(n-1) is the
                // scale's 0, as it is the darkest (or, min-is-white, the
                // lightest) the samples can say.
                if (signedInts) v ^= 1u << (bps_ - 1);
                if (map_[0]) {
                    out[3 * size_t(x)] = map_[0][v], out[3 * size_t(x) + 1] = map_[1][v], out[3 * size_t(x) + 2] = map_[2][v];
                    continue;
                }
                if (minIsWhite_ && k == 0) v = max - v;
                out[i] = uint16_t(v);
            }
            if (extra_ == EXTRASAMPLE_ASSOCALPHA) {
                // Premultiplied: over white is c + (max - a); then opaque.
                uint16_t* p = out + size_t(x) * n;
                for (unsigned k = 0; k + 1 < n; ++k) p[k] = uint16_t(std::min<uint32_t>(max, p[k] + max - p[n - 1]));
                p[n - 1] = uint16_t(max);
            } else if (extra_ == EXTRASAMPLE_UNSPECIFIED) {
                out[size_t(x) * n + n - 1] = uint16_t(max);  // not alpha: no part of the colour
            }
        }
    }
    // Grey, RGB and palette strips read a scanline at a time at their own
    // precision, through the colour rules. True when rows are handed out as
    // they are read (thresholded, upright); else the page is in image_.
    bool readSamples(uint32_t w, uint32_t h, uint16_t bps, uint16_t spp, uint16_t photometric, int orientation,
                     std::optional<int> threshold) {
        TIFF* tif = handle_.tif;
        bps_ = bps;
        rawChannels_ = spp;
        samplesWidth_ = w;
        minIsWhite_ = photometric == PHOTOMETRIC_MINISWHITE;
        if (photometric == PHOTOMETRIC_PALETTE) {
            uint16_t *r, *g, *b;
            if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) throw readError(path_, "palette TIFF without colours");
            map_ = {r, g, b};  // 2^bps entries, each index has one
            layout_ = {3, 65535};
        } else {
            layout_ = {spp, sampleFormat_ == SAMPLEFORMAT_IEEEFP ? 65535u : (1u << bps) - 1};
        }
        uint16_t extras = 0;
        uint16_t* kinds = nullptr;
        if ((spp == 2 || spp == 4) && TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extras, &kinds) && extras == 1)
            extra_ = kinds[0];
        else if (spp == 2 || spp == 4)
            extra_ = EXTRASAMPLE_UNSPECIFIED;
        scanline_.resize(size_t(TIFFScanlineSize64(tif)));
        samples_.resize(size_t(w) * layout_.channels);
        if (sampleFormat_ == SAMPLEFORMAT_IEEEFP) findFloatRange(h, extra_ >= 0 ? spp - 1 : spp);
        if (threshold && orientation == 1) {
            streamSamples_ = true;
            threshold_ = *threshold;
            return true;
        }
        const std::string what = std::to_string(bps) + " bits x " + std::to_string(spp) + " samples";
        if (threshold) {
            image_.allocate(w, h, path_);
            for (uint32_t y = 0; y < h; ++y) {
                if (!scanline(y)) {
                    failedAt_.reset();  // the page is whole: rows from y are paper
                    break;
                }
                unpack();
                colour::thresholdRow(samples_.data(), w, layout_, *threshold, image_.row(y));
            }
            return false;
        }
        page_.begin(path_, w, h, layout_, "TIFF", what);
        for (uint32_t y = 0; y < h; ++y) {
            if (!scanline(y)) {
                failedAt_.reset();
                page_.endAt(y);
                break;
            }
            unpack();
            page_.addRow(y, samples_.data());
        }
        const auto colours = page_.finish();
        image_ = std::move(page_.image());
        info_.colours = colours;
        return false;
    }
    // Other images through libtiff's RGBA reader (8 bits a channel), in the
    // stored order (turned upright afterwards, as bilevel pages are).
    void readColour(uint32_t w, uint32_t h, int orientation, std::optional<int> threshold) {
        TIFF* tif = handle_.tif;
        if (uint64_t(w) * h > (uint64_t(1) << 26))
            throw readError(path_, "too large to convert through the RGBA reader (more than 2^26 pixels)");
        char emsg[1024] = "";
        TIFFRGBAImage img;
        if (!TIFFRGBAImageOK(tif, emsg) || !TIFFRGBAImageBegin(&img, tif, 0, emsg))
            throw readError(path_, std::string("TIFF: ") + emsg);
        img.req_orientation = uint16_t(orientation);
        std::vector<uint32_t> rgba(size_t(w) * h);
        g_lastTiffError.clear();
        const int ok = TIFFRGBAImageGet(&img, rgba.data(), w, h);
        TIFFRGBAImageEnd(&img);
        bool bad = false;
        if (!ok || !g_lastTiffError.empty()) {
            const std::string cause = lastError("cannot read the image");
            if (!lenient_) throw readError(path_, cause);
            // The RGBA reader does not say where: nothing is kept.
            warnKeptRows(notes_, name_, cause, 0);
            bad = true;
        }
        std::vector<uint8_t> row(size_t(w) * 4);
        auto rowAt = [&](uint32_t y) {
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t p = rgba[size_t(y) * w + x];
                uint8_t* o = row.data() + size_t(x) * 4;
                o[0] = uint8_t(TIFFGetR(p)), o[1] = uint8_t(TIFFGetG(p)), o[2] = uint8_t(TIFFGetB(p)), o[3] = uint8_t(TIFFGetA(p));
            }
            return row.data();
        };
        const colour::Layout layout{4, 255};
        if (threshold) {
            image_.allocate(w, h, path_);
            if (!bad)
                for (uint32_t y = 0; y < h; ++y) colour::thresholdRow(rowAt(y), w, layout, *threshold, image_.row(y));
            return;
        }
        page_.begin(path_, w, h, layout, "TIFF", describe());
        if (bad) page_.endAt(0);
        else
            for (uint32_t y = 0; y < h; ++y) page_.addRow(y, rowAt(y));
        const auto colours = page_.finish();
        image_ = std::move(page_.image());
        info_.colours = colours;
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
    uint32_t storedHeight_ = 0;
    ReaderOptions notes_;  // where notes go
    std::optional<uint32_t> failedAt_;
    bool buffered_ = false;
    bool band_ = false;  // tiles read a band at a time into image_, from bandStart_
    uint32_t bandStart_ = 0;
    PackedImage image_;
    TwoColourPage page_;
    // Samples read a scanline at a time (readSamples).
    bool streamSamples_ = false, minIsWhite_ = false;
    int threshold_ = 0;
    unsigned bps_ = 8, rawChannels_ = 1;
    uint16_t sampleFormat_ = SAMPLEFORMAT_UINT;
    int extra_ = -1;  // what a second or fourth sample is (EXTRASAMPLE_*), if there is one
    double floatLow_ = 0, floatHigh_ = 1;  // the range of float samples
    uint32_t samplesWidth_ = 0;
    std::array<const uint16_t*, 3> map_{};
    colour::Layout layout_;
    std::vector<uint16_t> samples_;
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

std::unique_ptr<RasterReader> openTiff(const std::string& path, const ReaderOptions& options) {
    return std::make_unique<TiffReader>(path, options);
}

std::unique_ptr<RasterWriter> createTiff(const std::string& path, const RasterInfo& info) {
    return std::make_unique<TiffWriter>(path, info);
}

}  // namespace velm::raster
