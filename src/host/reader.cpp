// Reading and checking: the module's load, its RunRows turned into packed
// rows, and a failure named in the words of velm/results.h.
#include "header_layout.h"
#include "host_internal.h"
#include "velm/empty_reads.h"
#include "velm/kernel.h"
#include "velm/kernel_outputs.h"
#include "bridge/stream_input.hpp"

#include <cstring>
#include <exception>
#include <optional>

namespace velm {

namespace {

// Row callback results that stop a load on the host's side; callback
// results come back from the module unchanged. The sink's own exception is
// thrown again once the module has returned.
constexpr int32_t SINK_FAILED = VELM_ERR_STOPPED;
constexpr int32_t BAD_RUN_ROW = VELM_ERR_MALFORMED_ROW;

struct ReadContext {
    const RowSink* sink;
    std::vector<uint8_t> row;
    uint32_t rowsDelivered = 0;
    std::exception_ptr failure;
};

int32_t onRow(ImageInfo*, BitmapDesc* bitmap, const uint8_t* runRow, uint32_t, uint32_t rowIndex, int32_t,
              VelmWord userData) {
    auto* ctx = reinterpret_cast<ReadContext*>(userData);
    if (!runRowToPacked(runRow, bitmap->width, ctx->row.data())) return BAD_RUN_ROW;
    try {
        (*ctx->sink)(rowIndex, ctx->row.data());
    } catch (...) {
        ctx->failure = std::current_exception();
        return SINK_FAILED;
    }
    ctx->rowsDelivered = rowIndex + 1;
    return FLT_SUCCESS;
}

#define VELM_READ_CAUSE_(name, cause) constexpr const char* CAUSE_##name = cause;
VELM_READ_FAILURE_CAUSES(VELM_READ_CAUSE_)
#undef VELM_READ_CAUSE_

// " after row N" for what lies behind the last row; nothing when there are
// no rows.
std::string afterLastRow(uint32_t height) {
    return height > 0 ? " after row " + std::to_string(height - 1) : std::string();
}

// The failure a load's result stands for. The module tells damage only by
// its code; where the load stopped says the rest: the row not delivered,
// or the stream's start or end, and whether its reads came to the end of
// the data (reachedEnd). A decoder that fails with data still unread met
// codes its encoder never makes: damage, not a cut. One whose reads ran
// dry may have met either (a flipped bit can make it ask for more bits
// than the file holds).
[[noreturn]] void throwLoadFailure(int32_t r, const std::string& path, const ImageDescription& d,
                                   const BitmapDesc& bitmap, const ReadContext& ctx, bool reachedEnd) {
    switch (r) {
    case FLT_READ_FAILED:
        // The module sets the bitmap's orientation (never 0) once it starts
        // on the rows, so a failure before is the stream's start, which
        // takes three bytes.
        if (bitmap.orientation == 0)
            throw Error(r, path, d.streamSize < 3 ? CAUSE_NO_CODED_DATA : Error::codeCause(r), 0);
        if (ctx.rowsDelivered < d.height)
            throw Error(r, path, reachedEnd ? Error::codeCause(r) : CAUSE_DAMAGED, ctx.rowsDelivered);
        // Every row arrived, but the stream does not end as its encoder ends it.
        throw Error(r, path, CAUSE_BITS_AFTER_CODE + afterLastRow(d.height));
    case FLT_OPEN_FAILED: throw Error::ofSystem(r, path, velmKernelThreadOpenCause());
    case FLT_OUT_OF_MEMORY: throw Error(r, path, Error::codeCause(r));
    case BAD_RUN_ROW: throw Error(r, path, Error::codeCause(r), ctx.rowsDelivered);
    default: throw Error(r, path, "load failed with result " + std::to_string(r));
    }
}

// A handle of the host's own on a file, closed when it goes.
struct KernelHandle {
    int32_t file;
    explicit KernelHandle(const std::u16string& name) : file(velmKernelOpen(name.c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ)) {}
    KernelHandle(const KernelHandle&) = delete;
    KernelHandle& operator=(const KernelHandle&) = delete;
    ~KernelHandle() {
        if (file != -1) velmKernelClose(file);
    }
};

// The bytes from `from` to the end of the open file, counted through the
// kernel; -1 if they cannot be read. A streaming memory file's reads wait
// for its bytes to come, so a stream still arriving is counted to its end.
int64_t bytesToTheEnd(const KernelHandle& handle, uint64_t from) {
    if (handle.file == -1) return -1;
    const int32_t at = int32_t(uint32_t(from));
    if (velmKernelSeek(handle.file, at, int32_t(uint32_t(from >> 32)), KERNEL_SEEK_SET) != at) return -1;
    int64_t counted = 0;
    uint8_t buffer[65536];
    for (int32_t n; (n = velmKernelRead(handle.file, buffer, sizeof buffer)) != 0; counted += n)
        if (n < 0) return -1;
    return counted;
}

// The module's load of the file `path` into the sink, refused first by the
// pixel limit; every failure throws Error naming `shown`, the name the
// caller gave (a stream's, where `path` is its copy).
ImageDescription decodeFile(const host::Exports& exports, const std::string& path, const std::string& shown,
                            const RowSink& sink, uint64_t maxPixels, uint32_t ioBufferSize,
                            const std::function<void(const ImageDescription&)>& onStart, bool exactEnd) {
    // The load takes resolution and orientation from the query's record.
    ImageInfo info;
    ImageDescription d = host::describeFile(exports, path, shown, info);
    // Before anything is allocated for the image, or written by the caller.
    checkPixelLimit(shown, d.width, d.height, maxPixels);
    if (d.width > FLT_MAX_WIDTH)
        throw Error(FLT_OUT_OF_MEMORY, shown,
                    "width " + std::to_string(d.width) + " is beyond the " + std::to_string(FLT_MAX_WIDTH) +
                        " pixels that the decoder carries");

    if (onStart) onStart(d);
    uint8_t palette[8] = {};
    BitmapDesc bitmap{info.width, info.height, reinterpret_cast<VelmWord>(palette), 0, 0, 0};
    ReadContext ctx{&sink, std::vector<uint8_t>((info.width + 7) / 8 + 1), 0, nullptr};
    const std::u16string name = host::utf16Name(path);
    // Read a byte at a time, the decoder fetches each byte of its stream
    // only when it needs a bit of it: the bytes its reads took are the
    // header's and the stream's, to the stream's end as its flush makes it
    // (the code's bits and the 15 the decoder looks ahead, within the 22
    // zeros of the flush).
    LoadRequest request{name.c_str(), &bitmap, onRow, reinterpret_cast<VelmWord>(&ctx), exactEnd ? 1 : ioBufferSize,
                        &info};
    // A check of a memory file counts the bytes behind the stream through a
    // handle opened before the load, which keeps them even if the caller
    // frees the file's name meanwhile.
    const std::optional<KernelHandle> counting =
        exactEnd && host::isMemoryName(path) ? std::optional<KernelHandle>(std::in_place, name) : std::nullopt;
    // The load runs on this thread, its reads with it.
    const int64_t emptyReads = velmKernelThreadEmptyReads(), bytesRead = velmKernelThreadBytesRead();
    const int32_t r = exports.load(&request);
    const bool reachedEnd = velmKernelThreadEmptyReads() != emptyReads;
    const uint64_t taken = uint64_t(velmKernelThreadBytesRead() - bytesRead);
    if (ctx.failure) std::rethrow_exception(ctx.failure);
    if (r != FLT_SUCCESS) throwLoadFailure(r, shown, d, bitmap, ctx, reachedEnd);
    d.colours = {Colour{palette[0], palette[1], palette[2]}, Colour{palette[4], palette[5], palette[6]}};
    // The load reads the header's fields (skipping any longer header's
    // rest), then the stream.
    const uint64_t headerRead = d.headerKind == HeaderKind::Long ? header::LONG_LAYOUT.size : header::SHORT_LAYOUT.size;
    const uint64_t streamRead = taken > headerRead ? taken - headerRead : 0;
    if (exactEnd) {
        // A memory file may be a stream that is still arriving, so its size
        // at the start says nothing of its end: the bytes behind the
        // decoder's end are counted as they come, as a read waits for them.
        if (counting) {
            const uint64_t headerBytes = d.fileSize - d.streamSize;
            const int64_t after = bytesToTheEnd(*counting, headerBytes + streamRead);
            if (after < 0) throw Error(FLT_READ_FAILED, shown, "cannot read to the end of the file");
            d.streamSize = streamRead + uint64_t(after);
            d.fileSize = headerBytes + d.streamSize;
        }
        d.trailingByteCount = d.streamSize > streamRead ? d.streamSize - streamRead : 0;
        d.trailingBytes = d.trailingByteCount > 0;
        return d;
    }
    // Data the decoder never fetched lies behind its stream's end.
    if (streamRead < d.streamSize) {
        d.trailingBytes = true;
        return d;
    }
    // The encoder's flush leaves at least 15 zero bits at the stream's end,
    // and the module has found its own end clean: other last bits are bytes
    // that follow the stream. (Zeros behind it cannot be told from the
    // flush's.) Read through the kernel, which knows memory files as well.
    if (d.streamSize >= 2) {
        const int32_t file = velmKernelOpen(name.c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
        uint8_t last[2] = {0, 0};
        const bool got =
            file != -1 && velmKernelSeek(file, -2, -1, KERNEL_SEEK_END) != -1 && velmKernelRead(file, last, 2) == 2;
        if (file != -1) velmKernelClose(file);
        d.trailingBytes = got && ((last[0] & 0x7F) != 0 || last[1] != 0);
    }
    return d;
}

// A pipe by name is read once, into a copy the module opens by name;
// errors and the description name the pipe.
ImageDescription decode(const host::Exports& exports, const std::string& path, const RowSink& sink,
                        uint64_t maxPixels, uint32_t ioBufferSize,
                        const std::function<void(const ImageDescription&)>& onStart, bool exactEnd = false) {
    if (!host::isStreamName(path)) return decodeFile(exports, path, path, sink, maxPixels, ioBufferSize, onStart, exactEnd);
    const StreamCopy copy(path, path, [&](const uint8_t* first, size_t n) {
        return judgeTheFormat(first, n, path, false);
    });
    return decodeFile(exports, copy.path(), path, sink, maxPixels, ioBufferSize, onStart, exactEnd);
}

}  // namespace

Error trailingBytesFinding(const ImageDescription& d) {
    const uint64_t n = d.trailingByteCount;
    return Error(ERROR_TRAILING_BYTES, d.path,
                 Error::codeCause(ERROR_TRAILING_BYTES) + afterLastRow(d.height) + " (" + std::to_string(n) +
                     (n == 1 ? " byte)" : " bytes)"));
}

ImageDescription Filter::readRows(const std::string& path, const RowSink& sink, uint32_t ioBufferSize,
                                  const std::function<void(const ImageDescription&)>& onStart) const {
    ReadOptions options;
    options.ioBufferSize = ioBufferSize;
    return readRows(path, sink, options, onStart);
}

ImageDescription Filter::readRows(const std::string& path, const RowSink& sink, const ReadOptions& options,
                                  const std::function<void(const ImageDescription&)>& onStart) const {
    return decode(module_->exports, path, sink, maxPixels(options), options.ioBufferSize, onStart, options.exactEnd);
}

Bitmap Filter::readImage(const std::string& path, ImageDescription* description) const {
    return readImage(path, ReadOptions{}, description);
}

Bitmap Filter::readImage(const std::string& path, const ReadOptions& options, ImageDescription* description) const {
    Bitmap bitmap;
    const ImageDescription d = readRows(path, [&](uint32_t y, const uint8_t* row) {
        if (bitmap.rowBytes()) std::memcpy(bitmap.row(y), row, bitmap.rowBytes());  // none for a 0-wide page
    }, options, [&](const ImageDescription& about) {
        bitmap.width = about.width;
        bitmap.height = about.height;
        bitmap.bits.assign(size_t(bitmap.rowBytes()) * bitmap.height, 0);
    });
    if (description) *description = d;
    return bitmap;
}

CheckReport Filter::check(const std::string& path, const ReadOptions& options) const {
    CheckReport report;
    bool started = false;
    uint32_t rows = 0;
    try {
        report.description = decode(
            module_->exports, path, [&](uint32_t y, const uint8_t*) { rows = y + 1; }, maxPixels(options),
            options.ioBufferSize,
            [&](const ImageDescription& d) {
                report.description = d;
                started = true;
                // The load does not read the field; a file that holds another
                // value is not one this format's writer makes.
                if (d.bitsPerPixel != 1)
                    throw Error(ERROR_BAD_HEADER, path,
                                "bits per pixel is " + std::to_string(d.bitsPerPixel) + "; a bilevel file has 1");
            },
            true);
    } catch (const Error& e) {
        // A file the decode could not start on is not a finding of the
        // check, but its failure.
        if (!started) throw;
        report.finding = e;
        report.rowsDecoded = rows;
        return report;
    }
    report.rowsDecoded = rows;
    const ImageDescription& d = report.description;
    if (d.trailingByteCount > 0) report.finding = trailingBytesFinding(d);
    return report;
}

}  // namespace velm
