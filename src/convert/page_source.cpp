/*
 * Gives the rest of the converter one way to read a page, whatever the input's format: a
 * description first, then rows from the top index down the count. The format is settled from an
 * explicit choice, the content or the name, and an input that fits none is refused with a message
 * naming it. Files of the format itself push their rows through the filter's callbacks, while
 * other formats are pulled row by row from a raster reader. Errors caught while counting or
 * reading pages are rethrown through the input, so that they carry the name the user gave.
 */
#include "page_source.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace velm::convert {

using namespace velm::raster;

std::unique_ptr<RasterReader> openInput(const Filter& filter, Format format, const std::string& path,
                                        const ReaderOptions& options) {
    // The limit is the host's: a call's own, else the filter's, as for the
    // format's own files.
    ReaderOptions limited = options;
    limited.maxPixels = filter.maxPixels(options);
    return openRaster(format, path, limited);
}

namespace {

// Formats people try that are not read, by their first bytes.
const char* unreadFormat(const unsigned char* b, size_t n) {
    // Each test looks at the length before the bytes, and an input too short for all of them ends
    // as nullptr, which means no known name.
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "JPEG";
    if (n >= 6 && std::memcmp(b, "GIF8", 4) == 0) return "GIF";
    if (n >= 2 && b[0] == 'B' && b[1] == 'M') return "BMP";
    // RIFF is a container shared with other kinds of file, so the form type at byte 8 is compared
    // too; bytes 4 to 7 hold a size and are skipped.
    if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0) return "WebP";
    if (n >= 12 && std::memcmp(b + 4, "ftyp", 4) == 0) return "HEIF or AVIF";
    if (n >= 4 && (std::memcmp(b, "\x00\x00\x00\x0CjP", 6) == 0 || std::memcmp(b, "\xFF\x4F\xFF\x51", 4) == 0))
        return "JPEG 2000";
    return nullptr;
}

}  // namespace

const char* const READ_FORMATS = "PBM, PGM, PPM, PAM, PNG, TIFF, scanned-page PDF and the format itself";

RasterInfo rasterInfoOf(const ImageDescription& d) {
    RasterInfo info;
    info.width = d.width;
    info.height = d.height;
    // A resolution of zero or less is not copied, and RasterInfo keeps its own initial value for
    // that direction.
    if (d.xResolution > 0) info.xResolution = d.xResolution;
    if (d.yResolution > 0) info.yResolution = d.yResolution;
    info.colours = d.colours;
    info.orientation = d.orientation;
    return info;
}

Format inputFormat(const InputFile& in, std::optional<Format> given) {
    std::optional<Format> format = given;
    // Content is asked before the name, so a PNG saved as scan.tif is read as the PNG it is.
    if (!format) format = formatFromContent(in.path());
    // Standard input has no file name of the user's, so its extension would say nothing.
    if (!format && !in.isStandardInput()) format = formatFromExtension(in.name());
    if (format) return *format;
    unsigned char b[UNREAD_MAGIC_BYTES] = {};
    size_t n = 0;
    // A file that cannot be opened leaves n at 0, which matches no signature and ends in the
    // general unknown-format error.
    if (std::FILE* f = std::fopen(in.path().c_str(), "rb")) {
        n = std::fread(b, 1, sizeof b, f);
        std::fclose(f);
    }
    refuseUnknownFormat(in.name(), b, n);
}

void refuseUnknownFormat(const std::string& name, const uint8_t* first, size_t n) {
    if (const char* other = unreadFormat(first, n))
        throw FileError(name, std::string("is a ") + other + " image, which velm does not read (it reads " +
                                  READ_FORMATS + ")");
    throw FileError(name, std::string("unknown input format (velm reads ") + READ_FORMATS + "; --in-format names one)");
}

std::string trailingBytesWarning(const std::string& name, const ImageDescription& d) {
    const uint64_t n = d.trailingByteCount;
    // A count of 0 here stands for a count not known, not for no bytes: readPage calls this only
    // once trailingBytes is set.
    if (n == 0) return name + ": bytes follow the end of the stream (see velm check)";
    return name + ": bytes follow the end of the stream (" + std::to_string(n) + (n == 1 ? " byte" : " bytes") +
           "; see velm check)";
}

velm::ReadOptions exactEndReading(const velm::ReadOptions& options) {
    velm::ReadOptions exact = options;
    exact.exactEnd = true;
    return exact;
}

uint32_t pageCount(const InputFile& in, Format format) {
    // Other formats are answered without opening the file, so a broken one is found out when its
    // page is read.
    if (format != Format::Tiff && format != Format::Pdf) return 1;
    try {
        // The qualifier is needed: an unqualified pageCount would find this function, which hides
        // the one in raster.
        return raster::pageCount(format, in.path());
    } catch (const Error& e) {
        // No value is returned after this, so the function relies on rethrowNamed throwing.
        in.rethrowNamed(e);
    }
}

void readPage(const Filter& filter, const InputFile& in, Format format, uint32_t page, const ReaderOptions& options,
              const std::function<void(const RasterInfo&)>& start, const RowSink& row) {
    // The page number is not used in this branch; pageCount gives such a file one page.
    if (format == Format::Velm) {
        // The module's failures name the input, a sink's what it writes.
        auto rows = [&](uint32_t y, const uint8_t* bits) { row(y, bits); };
        auto begin = [&](const ImageDescription& d) { start(rasterInfoOf(d)); };
        try {
            // Leniently, the rows before damage are kept and the rest blank.
            const velm::ReadOptions exact = exactEndReading(options);
            // A strict read throws at damage, so its result carries no warning; the lenient one
            // may bring a warning along with its rows.
            const LenientRead read =
                options.lenient ? readRowsKeepingDamage(filter, in.path(), in.name(), rows, exact, begin)
                                : LenientRead{filter.readRows(in.path(), rows, exact, begin), std::nullopt};
            if (read.warning) readerNote(options, "warning: " + *read.warning);
            if (read.description.trailingBytes)
                readerNote(options, "warning: " + trailingBytesWarning(in.name(), read.description));
        } catch (const Error& e) {
            in.rethrowNamed(e);
        }
        return;
    }
    std::unique_ptr<RasterReader> reader;
    ReaderOptions pageOptions = options;
    // The page is chosen here: no reader says which it took.
    pageOptions.page = page;
    pageOptions.pageGiven = true;
    pageOptions.displayName = in.name();
    try {
        reader = openInput(filter, format, in.path(), pageOptions);
    } catch (const Error& e) {
        in.rethrowNamed(e);
    }
    // A reference into the reader, which therefore has to live until the last row is read.
    const RasterInfo& info = reader->info();
    // Called outside the try blocks, as row is below, so that a failure of the caller's own
    // callbacks is not reported as the input's.
    start(info);
    // One bit per pixel, rounded up to whole bytes, plus one spare: a width of 10 gives 2 + 1 = 3
    // bytes. The same buffer serves every row, so a sink must copy what it wants to keep.
    std::vector<uint8_t> buf((info.width + 7) / 8 + 1);
    for (uint32_t y = 0; y < info.height; ++y) {
        try {
            reader->readRow(y, buf.data());
        } catch (const Error& e) {
            in.rethrowNamed(e);
        }
        row(y, buf.data());
    }
}

}  // namespace velm::convert
