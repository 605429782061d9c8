/*
 * Turns an input file into one description followed by its rows, whatever its format. A caller
 * settles the format with inputFormat, may ask pageCount how many pages there are, and then has
 * readPage push a page into its callbacks: start once, then row from the top down. The velm format
 * goes through the Filter and the others through a RasterReader. Errors of the input are reworded
 * to carry the name the user gave, while errors thrown by the callbacks pass through unchanged.
 */
#include "page_source.h"

#include <vector>

namespace velm::tool {

namespace {

// A message about the staged copy of standard input names "-" instead.
[[noreturn]] void rethrowNamed(const InputFile& in, const Error& e) {
    if (e.file() == in.path()) throw FileError(in.name(), causeText(e));
    // The bare throw passes on the exception being handled with its full type, so call this only
    // from inside a catch block.
    throw;
}

}  // namespace

std::unique_ptr<RasterReader> openInput(Format format, const std::string& path, const ReadOptions& options) {
    return openRaster(format, path, options);
}

Format inputFormat(const InputFile& in, std::optional<Format> given) {
    std::optional<Format> format = given;
    if (!format) format = formatFromContent(in.path());
    // Standard input has no name to take an extension from, so for "-" the content alone must
    // decide.
    if (!format && in.name() != "-") format = formatFromExtension(in.name());
    if (!format) throw FileError(in.name(), "unknown input format");
    return *format;
}

uint32_t pageCount(const InputFile& in, Format format) {
    if (format != Format::Tiff && format != Format::Pdf) return 1;
    try {
        return raster::pageCount(format, in.path());
    } catch (const Error& e) {
        rethrowNamed(in, e);
    }
}

void readPage(const Filter& filter, const InputFile& in, Format format, uint32_t page, const ReadOptions& options,
              const std::function<void(const RasterInfo&)>& start, const RowSink& row) {
    // For this format neither page nor options is consulted.
    if (format == Format::Velm) {
        // The module's failures are the input's; a sink's come through as
        // they were thrown.
        bool inSink = false;
        // If f throws, the reset is skipped and inSink stays true; that is how the catch block
        // below knows the failure came from a callback.
        auto sink = [&](auto&& f) {
            inSink = true;
            f();
            inSink = false;
        };
        try {
            filter.readRows(in.path(), [&](uint32_t y, const uint8_t* bits) { sink([&] { row(y, bits); }); }, 65536,
                            [&](const ImageDescription& d) {
                RasterInfo info;
                info.width = d.width;
                info.height = d.height;
                // A resolution that is not positive leaves the field of RasterInfo at its initial
                // value.
                if (d.xResolution > 0) info.xResolution = d.xResolution;
                if (d.yResolution > 0) info.yResolution = d.yResolution;
                info.colours = d.colours;
                info.orientation = d.orientation;
                sink([&] { start(info); });
            });
        } catch (const Error& e) {
            if (inSink) throw;
            throw FileError(in.name(), e.cause() + (e.row() ? " at row " + std::to_string(*e.row()) : ""));
        }
        return;
    }
    std::unique_ptr<RasterReader> reader;
    ReadOptions pageOptions = options;
    pageOptions.page = page;
    try {
        reader = openInput(format, in.path(), pageOptions);
    } catch (const Error& e) {
        rethrowNamed(in, e);
    }
    const RasterInfo& info = reader->info();
    start(info);
    // The extra byte keeps the buffer from being empty at width 0; a width of 10 gives 3 bytes, 2
    // of them pixels.
    std::vector<uint8_t> buf((info.width + 7) / 8 + 1);
    for (uint32_t y = 0; y < info.height; ++y) {
        try {
            reader->readRow(y, buf.data());
        } catch (const Error& e) {
            rethrowNamed(in, e);
        }
        // Called outside the try block so that an error from the callback is not renamed as one of
        // the input.
        row(y, buf.data());
    }
}

}  // namespace velm::tool
