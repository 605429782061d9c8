// Encoding rasters into the format and decoding it back, a row at a time.
#include "documents.h"
#include "page_source.h"
#include "stream_check.h"
#include "tool.h"
#include "velm/filter.h"

#include <vector>

namespace velm::tool {

// Gives a reference to the thread's pointer, so a caller turns counting on by assigning to it and
// off with null. The counters are atomic, so another thread may read them while rows are done.
RowProgress*& threadRowProgress() {
    thread_local RowProgress* progress = nullptr;
    return progress;
}

namespace {

// Sets the height alone; the row count goes on from whatever the RowProgress already holds.
void startRows(uint64_t height) {
    if (RowProgress* p = threadRowProgress()) p->height = height;
}
void rowDone() {
    if (RowProgress* p = threadRowProgress()) ++p->rows;
}

}  // namespace

// Each value falls back on its own, and yResolution ends at the x already chosen. If the raster
// states no resolution, a setting of x = 300 alone gives 300 x 300, and no setting at all gives
// 200 x 200.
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

// Settles the format and opens the reader before the output is touched, so a refused input creates
// nothing. The filter then asks for the rows one by one, and commit() puts the finished file in
// place; any throw before that leaves the output uncommitted.
void encodeFile(const Filter& filter, const InputFile& in, const std::string& out, const EncodeSettings& s) {
    std::optional<Format> format = s.inFormat;
    // The content goes before the file name. Standard input has no extension to fall back on, so
    // there an unrecognised content is refused.
    if (!format) format = formatFromContent(in.path());
    if (!format && !in.isStandardInput()) format = formatFromExtension(in.name());
    if (!format) throw FileError(in.name(), "unknown input format (use --in-format)");
    if (*format == Format::Velm) throw FileError(in.name(), "is already in this format");
    if (s.read.pageGiven && *format != Format::Tiff)
        throw UsageError(in.name() + ": --page picks a page of a TIFF; this is " + formatName(*format));
    checkNotInput(out, in.path());

    std::unique_ptr<RasterReader> reader;
    try {
        ReadOptions read = s.read;
        read.displayName = in.name();
        reader = openInput(*format, in.path(), read);
    } catch (const Error& e) {
        // Name the file as the user gave it, not a temporary copy.
        if (e.file() != in.path()) throw;
        throw FileError(in.name(), causeText(e));
    }
    const RasterInfo& info = reader->info();
    const WriteOptions options = writeOptionsFor(info, s);

    // Constructing this runs the hook of threadBeforeOutput, another reason for it to come after
    // the input has opened.
    PendingOutput pending(out);
    startRows(info.height);
    try {
        filter.writeRows(pending.file(), info.width, info.height, options,
                         [&](uint32_t y, uint8_t* row) { reader->readRow(y, row); rowDone(); });
        pending.commit();
    } catch (const Error& e) {
        // Sorts out whose failure it was. An error on the path read is the input's, shown under
        // the user's name. A read failure that names neither that path nor the output is passed on
        // as it is, and the rest is put down to the output.
        if (e.file() == in.path()) throw FileError(in.name(), causeText(e));
        if (e.code() == FLT_READ_FAILED && e.file() != pending.path()) throw;
        throw FileError(pending.target(), causeText(e));
    }
}

// The filter pushes the description and then the rows into the writer, which cannot exist before
// the size is known. A failure is first assigned to the input or the output; damage in the input
// is then explained by checkStream and either thrown or, if lenient, kept for the second half,
// which completes the image and commits it.
void decodeFile(const Filter& filter, const InputFile& in, const std::string& out, Format outFormat, bool lenient) {
    if (outFormat == Format::Velm) throw FileError(out, "decode writes PBM, PNG, TIFF or PDF");
    if (outFormat == Format::Pdf) return writePdf(filter, in, out);
    checkNotInput(out, in.path());
    // TIFF's directory is written last and points back: it needs a real file.
    PendingOutput pending(out, outFormat == Format::Tiff ? OutputFile::Access::Seekable : OutputFile::Access::Sequential);
    // Declared after pending and so destroyed before it: on a throw the writer closes its file
    // before the temporary is dropped.
    std::unique_ptr<RasterWriter> writer;
    ImageDescription about;
    uint32_t rowsWritten = 0;
    std::string damage;  // with --lenient: what stopped the decode
    bool inSink = false;  // a failure there is the output's, not the input's
    try {
        const ImageDescription read = filter.readRows(in.path(), [&](uint32_t y, const uint8_t* row) {
                            // A throw from writeRow skips the reset below, and so the flag is
                            // still true when the handler looks at it.
                            inSink = true;
                            writer->writeRow(y, row);
                            inSink = false;
                            // Counts rows the writer has accepted, so it is also the first row
                            // left to fill in after damage.
                            rowsWritten = y + 1;
                            rowDone();
                        }, 65536,
                        [&](const ImageDescription& d) {
                            inSink = true;
                            // Kept outside the callback because readRows returns its description
                            // only on success, while the handler and the filling of rows need it
                            // after a failure.
                            about = d;
                            RasterInfo info;
                            info.width = d.width;
                            info.height = d.height;
                            info.xResolution = d.xResolution;
                            info.yResolution = d.yResolution;
                            info.colours = d.colours;
                            info.orientation = d.orientation;
                            startRows(d.height);
                            // None of the raster formats written here holds
                            // an image without pixels (their readers refuse it).
                            if (d.width == 0 || d.height == 0)
                                throw FileError(in.name(), "is an empty image (" + std::to_string(d.width) + "x" +
                                                               std::to_string(d.height) + "), which " +
                                                               formatName(outFormat) + " cannot hold");
                            writer = createRaster(outFormat, pending.path(), info);
                            inSink = false;
                        });
        if (read.trailingBytes) reportWarning(in.name() + ": bytes follow the end of the stream (see velm check)");
    } catch (const Error& e) {
        // Does not return. The refusal of an empty image also comes this way, but it names the
        // input, so it is passed on unchanged.
        if (inSink) pending.rethrowNamed(e);
        std::string cause = causeText(e);
        // A writer exists once the description has been accepted, so about is filled in by then.
        // Failures before that, and those with another code, keep the library's own cause.
        if (e.code() == FLT_READ_FAILED && writer) {
            // The module tells damage only by its code; check's decode
            // names it, with the row.
            about.path = in.path();
            about.bitsPerPixel = 1;  // the load does not read the field; only the stream is in question
            // Decodes the file a second time from its start, which costs time only on a failure.
            // If it finds no problem, the first cause stands.
            const StreamReport report = checkStream(about);
            if (!report.problem.empty())
                cause = report.problem + (report.row ? (report.afterRow ? " after row " : " at row ") +
                                                           std::to_string(*report.row)
                                                     : std::string());
        }
        // Without a writer there is no size and no output to complete, so even a lenient decode
        // fails here.
        if (!lenient || !writer) throw FileError(in.name(), cause);
        damage = cause;
    }
    try {
        if (!damage.empty()) {
            // Keep what decoded before the damage; the rest is paper.
            std::vector<uint8_t> blank((about.width + 7) / 8 + 1, 0);
            // The writer was told the full height, so the missing rows are supplied: with 40 of
            // 100 written, these are rows 40 to 99. When the damage lies after the last row the
            // loop does nothing.
            for (uint32_t y = rowsWritten; y < about.height; ++y) writer->writeRow(y, blank.data());
            reportWarning(in.name() + ": " + damage + "; " +
                          (rowsWritten < about.height ? "rows from " + std::to_string(rowsWritten) + " on are blank"
                                                      : std::string("all rows kept")) +
                          " (--lenient)");
        }
        // The order matters: finish() writes what is still pending and may throw, reset() lets go
        // of the file, and only then does commit() make it the output. An error in any of them
        // leaves through the handler below, under the user's name for the file.
        writer->finish();
        writer.reset();
        pending.commit();
    } catch (const Error& e) {
        pending.rethrowNamed(e);
    }
}

}  // namespace velm::tool
