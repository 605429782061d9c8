// Raster files the tool reads and writes besides the format itself, row by
// row: packed 1-bit rows and the colours of bit values 0 and 1.
#pragma once

#include "velm/host.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace velm::tool {

// Pdf: documents of pages (pdf_writer.h); read back when scanned pages.
enum class Format { Velm, Pbm, Png, Tiff, Pdf };

const char* formatName(Format f);
std::optional<Format> formatFromName(const std::string& name);
// By the file's extension; nothing when it has none the tool knows.
std::optional<Format> formatFromExtension(const std::string& path);
// By the first bytes of the file.
std::optional<Format> formatFromContent(const std::string& path);
std::string extensionOf(Format f);

// A cause for a file's failure, reported as "velm: FILE: cause".
struct FileError : std::runtime_error {
    FileError(const std::string& file, const std::string& cause)
        : std::runtime_error(file + ": " + cause), file(file), cause(cause) {}
    std::string file, cause;
};

struct RasterInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<int32_t> xResolution, yResolution;  // dots per inch, when the file says
    std::array<Colour, 2> colours{WHITE, BLACK};
    int32_t orientation = 1;
};

class RasterReader {
public:
    virtual ~RasterReader() = default;
    const RasterInfo& info() const { return info_; }
    // Fills row y (asked for in order) with (width + 7) / 8 packed bytes.
    virtual void readRow(uint32_t y, uint8_t* row) = 0;

protected:
    RasterInfo info_;
};

class RasterWriter {
public:
    virtual ~RasterWriter() = default;
    virtual void writeRow(uint32_t y, const uint8_t* row) = 0;
    // Completes the file; until then it is not valid.
    virtual void finish() = 0;
};

struct ReadOptions {
    std::optional<int> threshold;  // convert other images: luminance below it is ink
    uint32_t page = 0;             // TIFF page, from 0
    bool pageGiven = false;        // else a multi-page TIFF says which page it took
    bool lenient = false;          // keep the rows read before a read error, with a warning
    std::string displayName;       // the file as the user named it, for warnings (default: the path)
    uint64_t maxPixels = DEFAULT_MAX_PIXELS;  // the most pixels a file may declare; 0 for no limit
};

// Throws FileError when the declared size passes options.maxPixels: each
// reader asks as soon as it knows the size, before it allocates a row.
void checkDeclaredPixels(const std::string& path, uint32_t width, uint32_t height, const ReadOptions& options);

// PBM, and PGM, PPM and PAM (as PNG's other images are read).
std::unique_ptr<RasterReader> openPbm(const std::string& path, const ReadOptions& options = {});
std::unique_ptr<RasterReader> openPng(const std::string& path, const ReadOptions& options);
std::unique_ptr<RasterReader> openTiff(const std::string& path, const ReadOptions& options);
std::unique_ptr<RasterReader> openRaster(Format f, const std::string& path, const ReadOptions& options);

// PBM writes bit 1 as the darker of the two colours (PBM's black).
std::unique_ptr<RasterWriter> createPbm(const std::string& path, const RasterInfo& info);
std::unique_ptr<RasterWriter> createPng(const std::string& path, const RasterInfo& info);
std::unique_ptr<RasterWriter> createTiff(const std::string& path, const RasterInfo& info);
std::unique_ptr<RasterWriter> createRaster(Format f, const std::string& path, const RasterInfo& info);

}  // namespace velm::tool
