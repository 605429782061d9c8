// Encoding rasters into the format and decoding it back, a row at a time,
// and any input the tool reads into any output it writes.
#include "documents.h"
#include "page_source.h"
#include "conversion.h"

#include <vector>

namespace velm::convert {

using namespace velm::raster;

WriteOptions writeOptionsFor(const RasterInfo& info, const EncodeSettings& s) {
    WriteOptions options;
    options.xResolution = s.xResolution.value_or(info.xResolution.value_or(DEFAULT_RESOLUTION));
    options.yResolution = s.yResolution.value_or(info.yResolution.value_or(options.xResolution));
    options.orientation = s.orientation.value_or(info.orientation);
    options.colours = info.colours;
    if (s.colour0) options.colours[0] = *s.colour0;
    if (s.colour1) options.colours[1] = *s.colour1;
    return options;
}

void encodeFile(const Filter& filter, const InputFile& in, const std::string& out, const EncodeSettings& s,
                const Hooks& hooks) {
    const std::optional<Format> format = inputFormat(in, s.inFormat);
    if (*format == Format::Velm) throw FileError(in.name(), "is already in this format");
    if (s.read.pageGiven && *format != Format::Tiff && *format != Format::Pdf)
        throw UsageError(in.name() + ": only a TIFF or PDF has pages to pick; this is " + formatName(*format));
    checkNotInput(out, in.path());

    std::unique_ptr<RasterReader> reader;
    try {
        ReaderOptions read = hooks.reading(s.read);
        read.displayName = in.name();
        reader = openInput(filter, *format, in.path(), read);
    } catch (const Error& e) {
        in.rethrowNamed(e);
    }
    const RasterInfo& info = reader->info();
    const WriteOptions options = writeOptionsFor(info, s);

    PendingOutput pending(out, OutputFile::Access::Sequential, hooks);
    hooks.start(info.height);
    try {
        filter.writeRows(pending.file(), info.width, info.height, options,
                         [&](uint32_t y, uint8_t* row) { reader->readRow(y, row); hooks.rowDone(); });
        pending.commit();
    } catch (const Error& e) {
        // The output's failures name it already; the input's copy is named.
        in.rethrowNamed(e);
    }
}

void decodeFile(const Filter& filter, const InputFile& in, const std::string& out, Format outFormat,
                const ReaderOptions& readOptions, const Hooks& hooks, const OcrSettings& ocr,
                std::optional<PdfCodec> codec) {
    if (outFormat == Format::Velm) throw FileError(out, "decode writes PBM, PNG, TIFF or PDF");
    if (outFormat == Format::Pdf) return writePdf(filter, in, out, {}, readOptions, hooks, ocr, codec);
    checkNotInput(out, in.path());
    // TIFF's directory is written last and points back: it needs a real file.
    PendingOutput pending(out, outFormat == Format::Tiff ? OutputFile::Access::Seekable : OutputFile::Access::Sequential,
                          hooks);
    std::unique_ptr<RasterWriter> writer;
    auto sink = [&](uint32_t y, const uint8_t* row) {
        if (writer) writer->writeRow(y, row);  // none for an empty image: its rows are checked only
        hooks.rowDone();
    };
    std::optional<ImageDescription> empty;
    auto start = [&](const ImageDescription& d) {
        hooks.start(d.height);
        // None of the raster formats written here holds an image without
        // pixels (their readers refuse it); its stream is read all the
        // same, so that damage is told before that.
        if (d.width == 0 || d.height == 0) empty = d;
        else writer = createRaster(outFormat, pending.path(), rasterInfoOf(d), readOptions.rowOrder, pending.target());
    };
    try {
        // Leniently, the rows before damage are kept and the rest blank;
        // where the stream ends is found to the byte.
        const velm::ReadOptions exact = exactEndReading(readOptions);
        const LenientRead read = readOptions.lenient
                                     ? readRowsKeepingDamage(filter, in.path(), in.name(), sink, exact, start)
                                     : LenientRead{filter.readRows(in.path(), sink, exact, start), std::nullopt};
        if (read.warning) hooks.warning(*read.warning);
        if (read.description.trailingBytes)
            hooks.warning(trailingBytesWarning(in.name(), read.description));
    } catch (const Error& e) {
        // The host names the damage and its row, as check does, and the
        // writer its output; the input's copy is named as the user gave it.
        in.rethrowNamed(e);
    }
    if (empty)
        throw FileError(in.name(), "is an empty image (" + std::to_string(empty->width) + "x" +
                                       std::to_string(empty->height) + "), which " + formatName(outFormat) +
                                       " cannot hold");
    writer->finish();
    writer.reset();
    pending.commit();
}

void rasterToRaster(const Filter& filter, const InputFile& in, Format inFormat, const std::string& out, Format to,
                    const ReaderOptions& readOptions, const Hooks& hooks) {
    checkNotInput(out, in.path());
    std::unique_ptr<RasterReader> reader;
    try {
        // A multi-page input says which page it took, as encode does.
        ReaderOptions read = hooks.reading(readOptions);
        read.displayName = in.name();
        reader = openInput(filter, inFormat, in.path(), read);
    } catch (const Error& e) {
        in.rethrowNamed(e);
    }
    const RasterInfo& info = reader->info();
    if (info.width == 0 || info.height == 0)
        throw FileError(in.name(), "is an empty image (" + std::to_string(info.width) + "x" +
                                       std::to_string(info.height) + "), which " + formatName(to) + " cannot hold");
    PendingOutput pending(out, to == Format::Tiff ? OutputFile::Access::Seekable : OutputFile::Access::Sequential,
                          hooks);
    hooks.start(info.height);
    std::vector<uint8_t> row((size_t(info.width) + 7) / 8 + 1);
    const auto writer = createRaster(to, pending.path(), info, readOptions.rowOrder, pending.target());
    for (uint32_t y = 0; y < info.height; ++y) {
        try {
            reader->readRow(y, row.data());
        } catch (const Error& e) {
            in.rethrowNamed(e);
        }
        writer->writeRow(y, row.data());
        hooks.rowDone();
    }
    writer->finish();
    pending.commit();
}

void convertFile(const Filter& filter, const InputFile& in, const std::string& out, Format to, bool allPages,
                 const EncodeSettings& s, const PdfMetadata& metadata, const Hooks& hooks, const OcrSettings& ocr,
                 std::optional<PdfCodec> codec) {
    if (to == Format::Velm) {
        if (allPages) encodeAllPages(filter, in, out, s, hooks);
        else encodeFile(filter, in, out, s, hooks);
        return;
    }
    if (to == Format::Pdf) return writePdf(filter, in, out, metadata, s.read, hooks, ocr, codec);
    if (ocr) throw Error(VELM_ERR_INVALID_ARGUMENT, out, "text recognition writes only PDF");
    if (pagesAsFiles(to, allPages)) {
        writeAllPages(filter, in, out, to, s, hooks);
        return;
    }
    const Format from = inputFormat(in, s.inFormat);
    if (from == Format::Velm) return decodeFile(filter, in, out, to, s.read, hooks);
    // A document into a document keeps every page.
    if (to == Format::Tiff && !s.read.pageGiven) {
        DocumentOutput doc(to, out, hooks);
        doc.addPages(filter, in, from, s.read);
        return doc.finish({});
    }
    rasterToRaster(filter, in, from, out, to, s.read, hooks);
}

}  // namespace velm::convert
