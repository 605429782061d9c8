// TIFF: bilevel pages in any compression libtiff reads; other images through
// the colour rules. Written as CCITT G4 by TiffPagesWriter.
//
// A page's tags are read once, checked, and choose once how its rows come:
// upright bilevel strips a row at a time, upright tiles a band of tiles at a
// time, grey, RGB and palette samples thresholded a row at a time, or else
// the whole page in memory (turned pages, the two-colour test, libtiff's
// RGBA reader), handed out from there.
#include "packed_image.h"
#include "tiff_handle.h"
#include "colour_rules.hpp"
#include "velm/results.h"
#include "raster.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <tiffio.h>
#include <vector>

namespace velm::raster {

namespace {

// The most bytes one byte of a compression's code can become, where there
// is such a bound: a file cannot hold more image data than its code times
// that (0: no bound, as CCITT's code of a blank row is a bit at any width).
uint64_t expansionBound(uint16_t compression) {
    // The bounds are rounded up, never down, so that a sound file is not refused. A PackBits run
    // turns two bytes into at most 128, which is 64 a byte, and Deflate reaches about 1032 to 1.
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

// The tags of the page being read, as stored, with libtiff's defaults.
struct TiffPage {
    uint32_t width = 0, height = 0;
    uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE, unit = RESUNIT_INCH, orientation = 1,
             compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, sampleFormat = SAMPLEFORMAT_UINT;
    bool tiled = false;
    uint32_t tileWidth = 0, tileLength = 0;
    std::optional<float> xResolution, yResolution;
    std::array<const uint16_t*, 3> colourMap{};  // a palette's 2^bps entries, where the file has them

    std::string describe() const { return std::to_string(bps) + " bits x " + std::to_string(spp) + " samples"; }
    bool bilevel() const {
        return bps == 1 && spp == 1 && sampleFormat == SAMPLEFORMAT_UINT &&
               (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK ||
                photometric == PHOTOMETRIC_PALETTE);
    }
    // Grey, RGB and palette strips whose samples are unpacked here, at their
    // own precision; other images go through libtiff's RGBA reader.
    bool ownSamples() const {
        return planar == PLANARCONFIG_CONTIG && !tiled &&
               (bps == 1 || bps == 2 || bps == 4 || bps == 8 || bps == 16 ||
                (sampleFormat == SAMPLEFORMAT_IEEEFP && (bps == 32 || bps == 64))) &&
               (((photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
                 (spp == 1 || spp == 2)) ||
                (photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4)) ||
                (photometric == PHOTOMETRIC_PALETTE && spp == 1 && bps <= 8));
    }
    // The turn that makes the page as it is meant to be seen: row 0 at the
    // bottom (4) is kept as stored and said, as the format and every writer
    // say it (a page that went out so comes back the same); other turns and
    // mirrors are made.
    int turn() const { return orientation == 4 ? 1 : orientation; }
};

TiffPage readTags(TIFF* tif) {
    TiffPage p;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.spp);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &p.unit);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &p.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &p.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &p.sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &p.orientation);
    if (p.orientation < 1 || p.orientation > 8) p.orientation = 1;
    p.tiled = TIFFIsTiled(tif);
    if (p.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &p.tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &p.tileLength);
    }
    float r = 0;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &r)) p.xResolution = r;
    if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &r)) p.yResolution = r;
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (p.photometric == PHOTOMETRIC_PALETTE && TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue))
        p.colourMap = {red, green, blue};
    return p;
}

// The open file, its page's tags, and how its faults are said: what every
// way of reading its rows shares.
struct TiffFile {
    std::string path;
    std::string name;  // for warnings
    bool lenient = false;
    ReaderOptions notes;  // where notes go
    std::unique_ptr<TiffHandle> handle;
    TiffPage page;

    TIFF* tif() const { return handle->get(); }
    // Why a read failed: code that ran out before the rows, or libtiff's word.
    std::string decodeCause() const {
        const std::string& said = handle->said.latest();
        if (said.find("Premature EO") != std::string::npos) return ccittCause(said, page.height);
        return handle->said.lastCause("cannot decode");
    }
    // A read that failed at stored row `y`: thrown, or forgiven (--lenient)
    // with a note, the rest of the page then being paper.
    void failed(uint32_t y) const {
        const std::string cause = decodeCause();
        if (!lenient) throw readError(path, cause, y);
        warnKeptRows(notes, name, cause, y);
    }
    // One stored row into `line`; false once a read error has been forgiven.
    bool scanline(uint32_t y, std::vector<uint8_t>& line) {
        handle->said.clear();
        const int r = TIFFReadScanline(tif(), line.data(), y, 0);
        // libtiff reports some damage (a bad code word) and still returns
        // the row: what it reported counts as a failure all the same.
        if (r >= 0 && handle->said.empty()) return true;
        failed(y);
        return false;
    }
};

// Refuses what would cost memory far past the data: pixels past the bound,
// a CCITT page wider than its coder is bounded to, a compression with no
// codec, tiles beyond the budget, and more image data than the file's code
// can give.
void checkSizes(const TiffFile& file) {
    const TiffPage& p = file.page;
    TIFF* tif = file.tif();
    // A pixel of the layouts read here is at most four 64-bit samples and
    // a few extra ones; libtiff holds whole rows of whatever is declared,
    // and not every codec's output is bounded by its input.
    if (uint32_t(p.bps) * p.spp > MAX_PIXEL_BITS)
        throw readError(file.path, "TIFF pixels of " + std::to_string(p.spp) + " samples of " + std::to_string(p.bps) +
                                       " bits (a pixel may not pass " + std::to_string(MAX_PIXEL_BITS) + " bits)");
    if (isCcitt(p.compression) && p.width > MAX_CCITT_WIDTH)
        throw readError(file.path, "a CCITT page " + std::to_string(p.width) + " pixels wide, past the " +
                                       std::to_string(MAX_CCITT_WIDTH) + " this reader decodes");
    // No codec, no pixels: refused before libtiff sizes its buffers for
    // data it cannot decode.
    if (!TIFFIsCODECConfigured(p.compression))
        throw readError(file.path,
                        "TIFF compression " + std::to_string(p.compression) + " is not one this reader decodes");
    uint64_t declared = 0;
    if (p.tiled) {
        const uint64_t tileBytes = uint64_t(TIFFTileSize64(tif));
        // A tile may pass the image's edges (a small image in one tile
        // of the writer's size is valid): what it costs is its bytes.
        if (p.tileWidth == 0 || p.tileLength == 0 || tileBytes > MAX_TILE_BYTES)
            throw readError(file.path, "TIFF tiles of " + std::to_string(p.tileWidth) + " x " +
                                           std::to_string(p.tileLength) + " for an image of " +
                                           std::to_string(p.width) + " x " + std::to_string(p.height) +
                                           " (a tile may not pass " + std::to_string(MAX_TILE_BYTES >> 20) + " MiB)");
        declared = tileBytes * uint64_t(TIFFNumberOfTiles(tif));
    } else {
        declared = uint64_t(TIFFScanlineSize64(tif)) * p.height;
    }
    const uint64_t ratio = expansionBound(p.compression);
    if (!ratio) return;
    uint64_t* counts = nullptr;
    uint64_t code = 0;
    const uint32_t n = p.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (TIFFGetField(tif, p.tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) && counts)
        for (uint32_t i = 0; i < n; ++i) code += counts[i];
    struct stat st {};
    if (::stat(file.path.c_str(), &st) == 0) code = std::min<uint64_t>(code, uint64_t(st.st_size));
    checkDataFor(file.path, declared, code, ratio);
}

// Refuses the layouts this reader does not read, rather than taking them
// for others: sample formats other than unsigned and signed integers and
// IEEE floats (and those only where a scale can be said), LogLuv, and
// separate planes with extra samples.
void checkLayout(const TiffFile& file) {
    const TiffPage& p = file.page;
    const std::string& path = file.path;
    const uint16_t f = p.sampleFormat;
    if (p.photometric == PHOTOMETRIC_LOGLUV || p.photometric == PHOTOMETRIC_LOGL)
        throw readError(path, "a LogLuv TIFF (high dynamic range light, not a page's colours) is not read");
    if (f != SAMPLEFORMAT_UINT && f != SAMPLEFORMAT_INT && f != SAMPLEFORMAT_IEEEFP)
        throw readError(path, "TIFF SampleFormat " + std::to_string(f) +
                                  " is not read (only unsigned and signed integers and IEEE floats)");
    if (f == SAMPLEFORMAT_INT && p.bps != 8 && p.bps != 16)
        throw readError(path, "signed TIFF samples of " + std::to_string(p.bps) + " bits are not read (8 or 16)");
    if (f == SAMPLEFORMAT_IEEEFP && p.bps != 16 && p.bps != 32 && p.bps != 64)
        throw readError(path, "IEEE float TIFF samples of " + std::to_string(p.bps) +
                                  " bits are not read (16, 32 or 64)");
    if (f != SAMPLEFORMAT_UINT && (p.photometric != PHOTOMETRIC_MINISBLACK &&
                                   p.photometric != PHOTOMETRIC_MINISWHITE && p.photometric != PHOTOMETRIC_RGB))
        throw readError(path, std::string(f == SAMPLEFORMAT_INT ? "signed" : "float") +
                                  " TIFF samples are read for grey and RGB only, not photometric " +
                                  std::to_string(p.photometric));
    if (f != SAMPLEFORMAT_UINT && (p.tiled || p.planar != PLANARCONFIG_CONTIG))
        throw readError(path, std::string(f == SAMPLEFORMAT_INT ? "signed" : "float") +
                                  " TIFF samples are read from strips of contiguous samples only");
    const uint16_t colours = p.photometric == PHOTOMETRIC_RGB ? 3 : p.photometric == PHOTOMETRIC_SEPARATED ? 4 : 1;
    if (p.planar == PLANARCONFIG_SEPARATE && p.spp > colours)
        throw readError(path, "a TIFF of separate planes with " + std::to_string(p.spp - colours) + " extra sample" +
                                  (p.spp - colours == 1 ? "" : "s") + " is not read");
}

// Which bit value is paper (the lighter colour).
int paperBit(const RasterInfo& info) { return 1 - velm::inkBitOf(info.colours[0], info.colours[1]); }

void maskPadding(PackedImage& image, uint32_t y) {
    if (image.width % 8) image.row(y)[image.rowBytes() - 1] &= uint8_t(0xFF << (8 - image.width % 8));
}

std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Grey, RGB and palette samples of a scanline unpacked, one a pixel's channel
// at their own precision, for the colour rules: grey the right way up
// (MINISWHITE inverted), a palette's indexes as its 16-bit colours, signed
// samples from their least value up, floats on their range.
struct Samples {
    unsigned bps = 8, rawChannels = 1;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    bool minIsWhite = false;
    int extra = -1;  // what a second or fourth sample is (EXTRASAMPLE_*), if there is one
    double floatLow = 0, floatHigh = 1;  // the range of float samples
    uint32_t width = 0;
    std::array<const uint16_t*, 3> map{};
    colour::Layout layout;

    // IEEE float sample i of the scanline as stored.
    double rawFloat(const uint8_t* in, size_t i) const {
        double v = 0;
        if (bps == 32) {
            float f;
            std::memcpy(&f, in + 4 * i, 4);
            v = f;
        } else if (bps == 64) {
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
    // IEEE float sample i of the scanline, its range (floatLow to
    // floatHigh, 0 to 1 unless the file says otherwise; alpha's always 0
    // to 1) to 0..65535.
    uint32_t floatSample(const uint8_t* in, size_t i, bool alpha) const {
        const double low = alpha ? 0 : floatLow, high = alpha ? 1 : floatHigh;
        const double v = (rawFloat(in, i) - low) / (high - low);
        if (!(v > 0)) return 0;  // below the range, or not a number
        return v >= 1 ? 65535 : uint32_t(std::lround(v * 65535));
    }
    void unpack(const uint8_t* in, uint16_t* out) const {
        const unsigned n = rawChannels;
        const bool floats = sampleFormat == SAMPLEFORMAT_IEEEFP, signedInts = sampleFormat == SAMPLEFORMAT_INT;
        const uint32_t max = floats ? 65535 : (1u << bps) - 1;
        for (uint32_t x = 0; x < width; ++x) {
            for (unsigned k = 0; k < n; ++k) {
                const size_t i = size_t(x) * n + k;
                uint32_t v;
                if (floats) v = floatSample(in, i, extra >= 0 && k + 1 == n);
                else if (bps == 16) v = reinterpret_cast<const uint16_t*>(in)[i];
                else if (bps == 8) v = in[i];
                else v = (in[i * bps / 8] >> (8 - bps - (i * bps) % 8)) & max;
                // Two's complement from the least value up: -2^(n-1) is the
                // scale's 0, as it is the darkest (or, min-is-white, the
                // lightest) the samples can say.
                if (signedInts) v ^= 1u << (bps - 1);
                if (map[0]) {
                    out[3 * size_t(x)] = map[0][v], out[3 * size_t(x) + 1] = map[1][v], out[3 * size_t(x) + 2] = map[2][v];
                    continue;
                }
                if (minIsWhite && k == 0) v = max - v;
                out[i] = uint16_t(v);
            }
            if (extra == EXTRASAMPLE_ASSOCALPHA) {
                // Premultiplied: over white is c + (max - a); then opaque.
                uint16_t* p = out + size_t(x) * n;
                for (unsigned k = 0; k + 1 < n; ++k) p[k] = uint16_t(std::min<uint32_t>(max, p[k] + max - p[n - 1]));
                p[n - 1] = uint16_t(max);
            } else if (extra == EXTRASAMPLE_UNSPECIFIED) {
                out[size_t(x) * n + n - 1] = uint16_t(max);  // not alpha: no part of the colour
            }
        }
    }
};

// The range float samples are read on: SMinSampleValue and SMaxSampleValue
// where the file gives them; else 0 to 1, the convention, where every
// sample is on it; else the data's own lowest and highest, said in a note,
// found by a first pass over the rows (a row in memory). Never clamped
// silently: samples that are not numbers, with nothing to place them, are
// refused.
void findFloatRange(TiffFile& file, Samples& s, std::vector<uint8_t>& line, unsigned colourSamples) {
    TIFF* tif = file.tif();
    double lo = 0, hi = 0;
    if (TIFFGetField(tif, TIFFTAG_SMINSAMPLEVALUE, &lo) && TIFFGetField(tif, TIFFTAG_SMAXSAMPLEVALUE, &hi)) {
        if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo))
            throw readError(file.path, "float TIFF with SMinSampleValue " + number(lo) + " not below SMaxSampleValue " +
                                           number(hi));
        s.floatLow = lo, s.floatHigh = hi;
        return;
    }
    double least = INFINITY, most = -INFINITY;
    for (uint32_t y = 0; y < file.page.height; ++y) {
        file.handle->said.clear();
        // A row that does not decode is the second pass's to report.
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0 || !file.handle->said.empty()) break;
        for (uint32_t x = 0; x < s.width; ++x)
            for (unsigned k = 0; k < colourSamples; ++k) {
                const double v = s.rawFloat(line.data(), size_t(x) * s.rawChannels + k);
                if (!std::isfinite(v))
                    throw readError(file.path, "float TIFF samples that are not numbers (" + number(v) + " at row " +
                                                   std::to_string(y) +
                                                   "), and no SMinSampleValue and SMaxSampleValue to place them");
                least = std::min(least, v), most = std::max(most, v);
            }
    }
    if (!(least < most) || (least >= 0 && most <= 1)) return;  // none, one value, or on 0..1
    s.floatLow = least, s.floatHigh = most;
    readerNote(file.notes, file.name + ": float samples from " + number(least) + " to " + number(most) +
                               ", not on 0 to 1 and with no SMinSampleValue and SMaxSampleValue: read on that range");
}

// How the page's samples unpack; `line` sized for its scanlines.
Samples samplesOf(TiffFile& file, std::vector<uint8_t>& line) {
    const TiffPage& p = file.page;
    TIFF* tif = file.tif();
    Samples s;
    s.bps = p.bps;
    s.rawChannels = p.spp;
    s.sampleFormat = p.sampleFormat;
    s.width = p.width;
    s.minIsWhite = p.photometric == PHOTOMETRIC_MINISWHITE;
    if (p.photometric == PHOTOMETRIC_PALETTE) {
        if (!p.colourMap[0]) throw readError(file.path, "palette TIFF without colours");
        s.map = p.colourMap;  // 2^bps entries, each index has one
        s.layout = {3, 65535};
    } else {
        s.layout = {p.spp, p.sampleFormat == SAMPLEFORMAT_IEEEFP ? 65535u : (1u << p.bps) - 1};
    }
    uint16_t extras = 0;
    uint16_t* kinds = nullptr;
    if ((p.spp == 2 || p.spp == 4) && TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extras, &kinds) && extras == 1)
        s.extra = kinds[0];
    else if (p.spp == 2 || p.spp == 4)
        s.extra = EXTRASAMPLE_UNSPECIFIED;
    line.resize(size_t(TIFFScanlineSize64(tif)));
    if (p.sampleFormat == SAMPLEFORMAT_IEEEFP) findFloatRange(file, s, line, s.extra >= 0 ? p.spp - 1 : p.spp);
    return s;
}

// Rows first..first+rows-1 of a bilevel page from its tiles, into `image`;
// false once a read error has been forgiven, the rows from it then paper.
bool readTiles(TiffFile& file, PackedImage& image, uint32_t first, uint32_t rows, int paper) {
    TIFF* tif = file.tif();
    const uint32_t w = file.page.width, h = file.page.height;
    const uint32_t tw = file.page.tileWidth, th = file.page.tileLength;
    if (tw == 0 || th == 0 || tw % 8) throw readError(file.path, "TIFF tiles of an unusable size");
    image.allocate(w, rows, file.path);
    std::vector<uint8_t> tile(TIFFTileSize(tif));
    const size_t tileRow = TIFFTileRowSize(tif);
    if (tileRow * th > tile.size() || tileRow * 8 < tw) throw readError(file.path, "TIFF tiles of an unusable size");
    for (uint32_t ty = first / th * th; ty < first + rows; ty += th) {
        for (uint32_t tx = 0; tx < w; tx += tw) {
            file.handle->said.clear();
            if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0 || !file.handle->said.empty()) {
                file.failed(ty);
                fillRows(image, ty - first, paper);
                return false;
            }
            const size_t bytes = (std::min(tw, w - tx) + 7) / 8;
            for (uint32_t y = std::max(ty, first); y < std::min({h, ty + th, first + rows}); ++y)
                std::memcpy(image.row(y - first) + tx / 8, tile.data() + (y - ty) * tileRow, bytes);
        }
    }
    for (uint32_t y = 0; y < rows; ++y) maskPadding(image, y);
    return true;
}

// A bilevel page's strips, whole.
PackedImage stripsPage(TiffFile& file, std::vector<uint8_t>& line, int paper) {
    PackedImage image;
    image.allocate(file.page.width, file.page.height, file.path);
    for (uint32_t y = 0; y < file.page.height; ++y) {
        if (!file.scanline(y, line)) {
            fillRows(image, y, paper);
            break;
        }
        std::memcpy(image.row(y), line.data(), image.rowBytes());
        maskPadding(image, y);
    }
    return image;
}

// Samples, whole: thresholded, or kept exactly by the two-colour test (whose
// colours then are the page's).
PackedImage samplesPage(TiffFile& file, std::vector<uint8_t>& line, const Samples& s, std::optional<int> threshold,
                        RasterInfo& info) {
    const uint32_t w = file.page.width, h = file.page.height;
    std::vector<uint16_t> samples(size_t(w) * s.layout.channels);
    if (threshold) {
        PackedImage image;
        image.allocate(w, h, file.path);
        for (uint32_t y = 0; y < h && file.scanline(y, line); ++y) {  // rows from a forgiven fault are paper
            s.unpack(line.data(), samples.data());
            colour::thresholdRow(samples.data(), w, s.layout, *threshold, image.row(y));
        }
        return image;
    }
    TwoColourPage page;
    page.begin(file.path, w, h, s.layout, "TIFF", file.page.describe());
    for (uint32_t y = 0; y < h; ++y) {
        if (!file.scanline(y, line)) {
            page.endAt(y);
            break;
        }
        s.unpack(line.data(), samples.data());
        page.addRow(y, samples.data());
    }
    info.colours = page.finish();
    return std::move(page.image());
}

// Other images through libtiff's RGBA reader (8 bits a channel), in the
// stored order (turned upright afterwards, as bilevel pages are).
PackedImage rgbaPage(TiffFile& file, std::optional<int> threshold, RasterInfo& info) {
    TIFF* tif = file.tif();
    const uint32_t w = file.page.width, h = file.page.height;
    if (uint64_t(w) * h > (uint64_t(1) << 26))
        throw readError(file.path, "too large to convert through the RGBA reader (more than 2^26 pixels)");
    char emsg[1024] = "";
    TIFFRGBAImage img;
    if (!TIFFRGBAImageOK(tif, emsg) || !TIFFRGBAImageBegin(&img, tif, 0, emsg))
        throw readError(file.path, std::string("TIFF: ") + emsg);
    img.req_orientation = file.page.orientation;
    std::vector<uint32_t> rgba(size_t(w) * h);
    file.handle->said.clear();
    const int ok = TIFFRGBAImageGet(&img, rgba.data(), w, h);
    TIFFRGBAImageEnd(&img);
    bool bad = false;
    if (!ok || !file.handle->said.empty()) {
        const std::string cause = file.handle->said.lastCause("cannot read the image");
        if (!file.lenient) throw readError(file.path, cause);
        // The RGBA reader does not say where: nothing is kept.
        warnKeptRows(file.notes, file.name, cause, 0);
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
    PackedImage image;
    if (threshold) {
        image.allocate(w, h, file.path);
        if (!bad)
            for (uint32_t y = 0; y < h; ++y) colour::thresholdRow(rowAt(y), w, layout, *threshold, image.row(y));
        return image;
    }
    TwoColourPage page;
    page.begin(file.path, w, h, layout, "TIFF", file.page.describe());
    if (bad) page.endAt(0);
    else
        for (uint32_t y = 0; y < h; ++y) page.addRow(y, rowAt(y));
    info.colours = page.finish();
    return std::move(page.image());
}

// A page in memory, handed out a row at a time.
class WholePage : public RasterReader {
public:
    WholePage(const RasterInfo& info, PackedImage image) : image_(std::move(image)) { info_ = info; }
    void readRow(uint32_t y, uint8_t* row) override {
        const size_t bytes = (info_.width + 7) / 8;
        if (bytes == 0) return;  // a page of no columns has nothing to copy
        std::memcpy(row, image_.row(y), bytes);
    }

private:
    PackedImage image_;
};

// Rows handed out as they are read, in order: once a read error has been
// forgiven, every row from it is paper.
class StreamedRows : public RasterReader {
public:
    StreamedRows(TiffFile file, const RasterInfo& info) : file_(std::move(file)) { info_ = info; }
    void readRow(uint32_t y, uint8_t* row) final {
        const size_t bytes = (info_.width + 7) / 8;
        if (bytes == 0) return;  // a page of no columns has nothing to copy
        if (!failed_ && read(y, row)) return;
        failed_ = true;
        std::memset(row, paperBit(info_) ? 0xFF : 0, bytes);
        if (info_.width % 8) row[bytes - 1] &= uint8_t(0xFF << (8 - info_.width % 8));
    }

protected:
    // Row y into `row`; false once a read error has been forgiven.
    virtual bool read(uint32_t y, uint8_t* row) = 0;
    TiffFile file_;

private:
    bool failed_ = false;
};

// Upright bilevel strips: each row as libtiff decodes it.
class StripRows : public StreamedRows {
public:
    StripRows(TiffFile file, const RasterInfo& info) : StreamedRows(std::move(file), info) {
        line_.resize(TIFFScanlineSize(file_.tif()));
    }

private:
    bool read(uint32_t y, uint8_t* row) override {
        if (!file_.scanline(y, line_)) return false;
        std::memcpy(row, line_.data(), (info_.width + 7) / 8);
        return true;
    }
    std::vector<uint8_t> line_;
};

// Upright bilevel tiles, read a band of one row of tiles at a time.
class TileBands : public StreamedRows {
public:
    using StreamedRows::StreamedRows;

private:
    bool read(uint32_t y, uint8_t* row) override {
        const uint32_t th = file_.page.tileLength;
        if (band_.height == 0 || y < bandStart_ || y >= bandStart_ + band_.height) {
            bandStart_ = y / th * th;
            if (!readTiles(file_, band_, bandStart_, std::min(th, info_.height - bandStart_), paperBit(info_)))
                return false;
        }
        std::memcpy(row, band_.row(y - bandStart_), (info_.width + 7) / 8);
        return true;
    }
    PackedImage band_;
    uint32_t bandStart_ = 0;
};

// Grey, RGB and palette strips thresholded a row at a time.
class ThresholdedRows : public StreamedRows {
public:
    ThresholdedRows(TiffFile file, const RasterInfo& info, std::vector<uint8_t> line, const Samples& samples,
                    int threshold)
        : StreamedRows(std::move(file), info), line_(std::move(line)), samples_(samples),
          unpacked_(size_t(samples.width) * samples.layout.channels), threshold_(threshold) {}

private:
    bool read(uint32_t y, uint8_t* row) override {
        if (!file_.scanline(y, line_)) return false;
        samples_.unpack(line_.data(), unpacked_.data());
        colour::thresholdRow(unpacked_.data(), info_.width, samples_.layout, threshold_, row);
        return true;
    }
    std::vector<uint8_t> line_;
    Samples samples_;
    std::vector<uint16_t> unpacked_;
    int threshold_;
};

// The file opened at the page asked for, its tags read and checked.
TiffFile openPage(const std::string& path, const ReaderOptions& options) {
    TiffFile file;
    file.path = path;
    file.name = options.displayName.empty() ? path : options.displayName;
    file.lenient = options.lenient;
    file.notes = options;
    file.handle = std::make_unique<TiffHandle>(path, "r");
    TIFF* tif = file.tif();
    if (!tif) throw Error(VELM_ERR_OPEN_FAILED, path, file.handle->said.lastCause("cannot open as TIFF"));
    const uint32_t pages = TIFFNumberOfDirectories(tif);
    if (options.page >= pages || (options.page > 0 && !TIFFSetDirectory(tif, options.page)))
        throw Error(ERROR_NO_SUCH_PAGE, path,
                    "has no page " + std::to_string(options.page) + " (it has " + std::to_string(pages) +
                        (pages == 1 ? " page, 0" : " pages, 0 to " + std::to_string(pages - 1)) + ")");
    if (pages > 1 && !options.pageGiven)
        readerNote(options, file.name + ": took page 0 of its " + std::to_string(pages) + " pages (0 to " +
                                std::to_string(pages - 1) + ")");
    file.page = readTags(tif);
    checkDeclaredPixels(path, file.page.width, file.page.height, options);
    checkSizes(file);
    checkLayout(file);
    checkTurnedPage(file.page.width, file.page.height, file.page.turn(), path);
    return file;
}

// What the page says of itself as it is meant to be seen: its size and
// resolution (width and height swapped for turns 5 to 8), and which way up
// its rows are said to be.
RasterInfo infoOf(const TiffFile& file) {
    const TiffPage& p = file.page;
    RasterInfo info;
    info.orientation = p.orientation == 4 ? 4 : 1;
    const bool swap = p.orientation >= 5;
    info.width = swap ? p.height : p.width;
    info.height = swap ? p.width : p.height;
    std::optional<int32_t> xdpi, ydpi;
    const double perInch = p.unit == RESUNIT_CENTIMETER ? 2.54 : 1;
    if (p.xResolution) xdpi = resolutionFrom(*p.xResolution * perInch, p.width, p.height, file.name);
    if (p.yResolution) ydpi = resolutionFrom(*p.yResolution * perInch, p.width, p.height, file.name);
    info.xResolution = swap ? ydpi : xdpi;
    info.yResolution = swap ? xdpi : ydpi;
    return info;
}

// The two colours of a bilevel page, as its photometric or palette says.
std::array<Colour, 2> bilevelColours(const TiffFile& file) {
    const TiffPage& p = file.page;
    if (p.photometric == PHOTOMETRIC_MINISWHITE) return {WHITE, BLACK};
    if (p.photometric == PHOTOMETRIC_MINISBLACK) return {BLACK, WHITE};
    if (!p.colourMap[0]) throw readError(file.path, "palette TIFF without colours");
    const auto& m = p.colourMap;
    return colour::distinctColours(colour::Level{m[0][0], m[1][0], m[2][0]}, colour::Level{m[0][1], m[1][1], m[2][1]},
                                   65535);
}

std::unique_ptr<RasterReader> bilevelRows(TiffFile file, RasterInfo info) {
    info.colours = bilevelColours(file);
    const int turn = file.page.turn();
    // Upright tiles are read a band of tiles at a time.
    if (file.page.tiled && turn == 1 && file.page.tileLength > 0 && file.page.tileLength <= 4096)
        return std::make_unique<TileBands>(std::move(file), info);
    if (!file.page.tiled && turn == 1) return std::make_unique<StripRows>(std::move(file), info);
    PackedImage image;
    if (file.page.tiled) {
        readTiles(file, image, 0, file.page.height, paperBit(info));
    } else {
        std::vector<uint8_t> line(TIFFScanlineSize(file.tif()));
        image = stripsPage(file, line, paperBit(info));
    }
    return std::make_unique<WholePage>(info, upright(std::move(image), turn));
}

std::unique_ptr<RasterReader> colourRows(TiffFile file, RasterInfo info, std::optional<int> threshold) {
    const int turn = file.page.turn();
    PackedImage image;
    if (file.page.ownSamples()) {
        std::vector<uint8_t> line;
        const Samples samples = samplesOf(file, line);
        if (threshold && turn == 1)
            return std::make_unique<ThresholdedRows>(std::move(file), info, std::move(line), samples, *threshold);
        image = samplesPage(file, line, samples, threshold, info);
    } else {
        image = rgbaPage(file, threshold, info);
    }
    return std::make_unique<WholePage>(info, upright(std::move(image), turn));
}

// A single page is a one-page document: the one G4 writer, TiffPagesWriter.
class TiffWriter : public RasterWriter {
public:
    TiffWriter(const std::string& path, const std::string& name, const RasterInfo& info) : pages_(path, false, name) {
        pages_.beginPage(info);
    }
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
    TiffFile file = openPage(path, options);
    RasterInfo info = infoOf(file);
    if (file.page.bilevel()) return bilevelRows(std::move(file), info);
    return colourRows(std::move(file), info, options.threshold);
}

std::unique_ptr<RasterWriter> createTiff(const std::string& path, const RasterInfo& info, const std::string& name) {
    return std::make_unique<TiffWriter>(path, name, info);
}

}  // namespace velm::raster
