// Encoding rasters into the format and decoding it back, a row at a time.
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

void checkSettingsFor(Format to, const EncodeSettings& s) {
    if (to == Format::Velm) return;
    if (s.xResolution || s.yResolution || s.orientation || s.colour0 || s.colour1)
        throw UsageError(std::string("a resolution, orientation or colour is stored only in a conversion to ") +
                         formatName(Format::Velm) + "; this one writes " + formatName(to));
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
        if (e.file() == in.path()) in.rethrowNamed(e);
        if (e.code() == VELM_ERR_READ_FAILED && e.file() != pending.path()) throw;
        throw Error(e.code(), pending.target(), e.cause(), e.row());
    }
}

void decodeFile(const Filter& filter, const InputFile& in, const std::string& out, Format outFormat,
                const ReaderOptions& readOptions, const Hooks& hooks, const OcrSettings& ocr,
                std::optional<PdfCodec> codec) {
    if (outFormat == Format::Velm) throw FileError(out, "decode writes PBM, PNG, TIFF or PDF");
    if (outFormat == Format::Pdf) return writePdf(filter, in, out, {}, readOptions, hooks, ocr, codec);
    if (ocr) throw Error(VELM_ERR_INVALID_ARGUMENT, out, "text recognition writes only PDF");
    checkPdfCodecFor(outFormat, codec, out);
    checkNotInput(out, in.path());
    // TIFF's directory is written last and points back: it needs a real file.
    PendingOutput pending(out, outFormat == Format::Tiff ? OutputFile::Access::Seekable : OutputFile::Access::Sequential,
                          hooks);
    std::unique_ptr<RasterWriter> writer;
    bool inSink = false;  // a failure there is the output's, not the input's
    auto sink = [&](uint32_t y, const uint8_t* row) {
        inSink = true;
        writer->writeRow(y, row);
        inSink = false;
        hooks.rowDone();
    };
    auto start = [&](const ImageDescription& d) {
        inSink = true;
        hooks.start(d.height);
        // None of the raster formats written here holds an image without
        // pixels (their readers refuse it).
        if (d.width == 0 || d.height == 0)
            throw FileError(in.name(), "is an empty image (" + std::to_string(d.width) + "x" +
                                           std::to_string(d.height) + "), which " + formatName(outFormat) +
                                           " cannot hold");
        writer = createRaster(outFormat, pending.path(), rasterInfoOf(d));
        inSink = false;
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
        if (inSink) pending.rethrowNamed(e);
        // The host names the damage and its row, as check does; the
        // input's failure keeps the code the host gave it.
        throw Error(e.code(), in.name(), e.cause(), e.row());
    }
    try {
        writer->finish();
        writer.reset();
        pending.commit();
    } catch (const Error& e) {
        pending.rethrowNamed(e);
    }
}

}  // namespace velm::convert
