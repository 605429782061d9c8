// Encoding rasters into the format and decoding it back, a row at a time.
#include "documents.h"
#include "page_source.h"
#include "tool.h"

namespace velm::tool {

WriteOptions writeOptionsFor(const RasterInfo& info, const EncodeSettings& s) {
    WriteOptions options;
    options.xResolution = s.xResolution.value_or(info.xResolution.value_or(200));
    options.yResolution = s.yResolution.value_or(info.yResolution.value_or(options.xResolution));
    options.orientation = s.orientation.value_or(info.orientation);
    options.colours = info.colours;
    if (s.colour0) options.colours[0] = *s.colour0;
    if (s.colour1) options.colours[1] = *s.colour1;
    return options;
}

void encodeFile(const Filter& filter, const InputFile& in, const std::string& out, const EncodeSettings& s) {
    std::optional<Format> format = s.inFormat;
    if (!format) format = formatFromContent(in.path());
    if (!format && in.name() != "-") format = formatFromExtension(in.name());
    if (!format) throw FileError(in.name(), "unknown input format (use --in-format)");
    if (*format == Format::Velm) throw FileError(in.name(), "is already in this format");
    checkNotInput(out, in.path());

    std::unique_ptr<RasterReader> reader;
    try {
        reader = openInput(*format, in.path(), s.read);
    } catch (const FileError& e) {
        // Name the file as the user gave it, not a temporary copy.
        if (in.name() == in.path()) throw;
        std::string what = e.what();
        throw FileError(in.name(), what.substr(what.find(": ") + 2));
    }
    const RasterInfo& info = reader->info();
    const WriteOptions options = writeOptionsFor(info, s);

    PendingOutput pending(out);
    try {
        filter.writeRows(pending.path(), info.width, info.height, options,
                         [&](uint32_t y, uint8_t* row) { reader->readRow(y, row); });
    } catch (const Error& e) {
        throw FileError(out, e.cause());
    }
    pending.commit();
}

void decodeFile(const Filter& filter, const InputFile& in, const std::string& out, Format outFormat) {
    if (outFormat == Format::Velm) throw FileError(out, "decode writes PBM, PNG, TIFF or PDF");
    if (outFormat == Format::Pdf) return writePdf(filter, in, out);
    checkNotInput(out, in.path());
    PendingOutput pending(out);
    std::unique_ptr<RasterWriter> writer;
    try {
        filter.readRows(in.path(), [&](uint32_t y, const uint8_t* row) { writer->writeRow(y, row); }, 65536,
                        [&](const ImageDescription& d) {
                            RasterInfo info;
                            info.width = d.width;
                            info.height = d.height;
                            info.xResolution = d.xResolution;
                            info.yResolution = d.yResolution;
                            info.colours = d.colours;
                            info.orientation = d.orientation;
                            writer = createRaster(outFormat, pending.path(), info);
                        });
    } catch (const Error& e) {
        throw FileError(in.name(), e.cause() + (e.row() ? " at row " + std::to_string(*e.row()) : ""));
    }
    writer->finish();
    writer.reset();
    pending.commit();
}

}  // namespace velm::tool
