// Reading and checking: the module's load, its RunRows turned into packed
// rows, and what the load found named in the words of velm/results.h.
#include "header_layout.h"
#include "host_internal.h"

#include <cstring>
#include <exception>
#include <fstream>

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

const char* damageCause(uint32_t damage) {
    switch (damage) {
#define VELM_DAMAGE_CAUSE_(name, value, cause) \
    case value: return cause;
        VELM_DAMAGE_KINDS(VELM_DAMAGE_CAUSE_)
#undef VELM_DAMAGE_CAUSE_
    default: return Error::codeCause(FLT_READ_FAILED);
    }
}

// " after row N" for what lies behind the last row; nothing when there are
// no rows.
std::string afterLastRow(uint32_t height) {
    return height > 0 ? " after row " + std::to_string(height - 1) : std::string();
}

// What a load found, when the module could say (fltCheck).
struct LoadFindings {
    bool known = false;
    uint32_t damage = FLT_DAMAGE_NONE;
    uint32_t damageRow = 0;
    uint64_t streamBytes = 0;
};

// The failure a load's result stands for, with the cause and row of what
// it met.
[[noreturn]] void throwLoadFailure(int32_t r, const std::string& path, const ImageDescription& d,
                                   const BitmapDesc& bitmap, const ReadContext& ctx, const LoadFindings& found) {
    switch (r) {
    case FLT_READ_FAILED:
        if (found.known && found.damage == FLT_DAMAGE_TAIL_NOT_CLEAR)
            throw Error(r, path, damageCause(found.damage) + afterLastRow(d.height));
        if (found.known && found.damage != FLT_DAMAGE_NONE)
            throw Error(r, path, damageCause(found.damage), found.damageRow);
        // A module that cannot say: the bitmap's orientation (never 0) is
        // set once it starts on the rows, so a failure before is the
        // stream's start.
        if (bitmap.orientation == 0) throw Error(r, path, damageCause(FLT_DAMAGE_NO_DATA), 0);
        if (ctx.rowsDelivered < d.height) throw Error(r, path, Error::codeCause(r), ctx.rowsDelivered);
        // Every row arrived, but the stream does not end as its encoder ends it.
        throw Error(r, path, damageCause(FLT_DAMAGE_TAIL_NOT_CLEAR) + afterLastRow(d.height));
    case FLT_OPEN_FAILED: throw Error(r, path, host::openFailureCause(path, false));
    case FLT_OUT_OF_MEMORY: throw Error(r, path, Error::codeCause(r));
    case BAD_RUN_ROW: throw Error(r, path, Error::codeCause(r), ctx.rowsDelivered);
    default: throw Error(r, path, "load failed with result " + std::to_string(r));
    }
}

// The module's load of the file into the sink, refused first by the pixel
// limit; every failure throws Error. found, if given, gets what the load
// met once the rows are done.
ImageDescription decode(const host::Exports& exports, const std::string& path, const RowSink& sink,
                        uint64_t maxPixels, uint32_t ioBufferSize,
                        const std::function<void(const ImageDescription&)>& onStart, LoadFindings* found) {
    // The load takes resolution and orientation from the query's record.
    ImageInfo info;
    ImageDescription d = host::describeFile(exports, path, info);
    // Before anything is allocated for the image, or written by the caller.
    checkPixelLimit(path, d.width, d.height, maxPixels);
    if (d.width > FLT_MAX_WIDTH)
        throw Error(FLT_OUT_OF_MEMORY, path,
                    "width " + std::to_string(d.width) + " is beyond the " + std::to_string(FLT_MAX_WIDTH) +
                        " pixels that the decoder carries");

    if (onStart) onStart(d);
    uint8_t palette[8] = {};
    BitmapDesc bitmap{info.width, info.height, reinterpret_cast<VelmWord>(palette), 0, 0, 0};
    ReadContext ctx{&sink, std::vector<uint8_t>((info.width + 7) / 8 + 1), 0, nullptr};
    const std::u16string name = host::utf16Name(path);
    CheckRequest request{};
    request.load = LoadRequest{name.c_str(), &bitmap, onRow, reinterpret_cast<VelmWord>(&ctx), ioBufferSize, &info};
    LoadFindings findings;
    int32_t r;
    if (exports.check) {
        r = exports.check(&request);
        findings.known = true;
        findings.damage = request.damage;
        findings.damageRow = request.damageRow;
        findings.streamBytes = (uint64_t(request.streamBytesHigh) << 32) | request.streamBytesLow;
    } else {
        r = exports.load(&request.load);
    }
    if (ctx.failure) std::rethrow_exception(ctx.failure);
    if (r != FLT_SUCCESS) throwLoadFailure(r, path, d, bitmap, ctx, findings);
    d.colours = {Colour{palette[0], palette[1], palette[2]}, Colour{palette[4], palette[5], palette[6]}};
    if (findings.known) {
        d.trailingBytes = d.streamSize > findings.streamBytes;
    } else if (d.streamSize >= 2) {
        // The encoder's flush leaves at least 15 zero bits at the stream's
        // end, and the module has found its own end clean: other last bits
        // are bytes that follow the stream.
        std::ifstream in(path, std::ios::binary);
        in.seekg(-2, std::ios::end);
        char last[2] = {0, 0};
        in.read(last, 2);
        d.trailingBytes = in.gcount() == 2 && ((static_cast<uint8_t>(last[0]) & 0x7F) != 0 || last[1] != 0);
    }
    if (found) *found = findings;
    return d;
}

}  // namespace

ImageDescription Filter::readRows(const std::string& path, const RowSink& sink, uint32_t ioBufferSize,
                                  const std::function<void(const ImageDescription&)>& onStart) const {
    ReadOptions options;
    options.ioBufferSize = ioBufferSize;
    return readRows(path, sink, options, onStart);
}

ImageDescription Filter::readRows(const std::string& path, const RowSink& sink, const ReadOptions& options,
                                  const std::function<void(const ImageDescription&)>& onStart) const {
    return decode(module_->exports, path, sink, maxPixels(options), options.ioBufferSize, onStart, nullptr);
}

Bitmap Filter::readImage(const std::string& path, ImageDescription* description) const {
    return readImage(path, ReadOptions{}, description);
}

Bitmap Filter::readImage(const std::string& path, const ReadOptions& options, ImageDescription* description) const {
    Bitmap bitmap;
    const ImageDescription d = readRows(path, [&](uint32_t y, const uint8_t* row) {
        std::memcpy(bitmap.row(y), row, bitmap.rowBytes());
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
    LoadFindings found;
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
            &found);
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
    if (found.known) {
        report.expectedStreamSize = found.streamBytes;
        if (d.streamSize < found.streamBytes)
            report.finding = Error(FLT_READ_FAILED, path,
                                   "the stream lacks " + std::to_string(found.streamBytes - d.streamSize) +
                                       " byte(s) at its end" + afterLastRow(d.height));
        else if (d.streamSize > found.streamBytes)
            report.finding = Error(ERROR_TRAILING_BYTES, path,
                                   std::to_string(d.streamSize - found.streamBytes) +
                                       " byte(s) follow the end of the stream" + afterLastRow(d.height));
    } else if (d.trailingBytes) {
        report.finding = Error(ERROR_TRAILING_BYTES, path, Error::codeCause(ERROR_TRAILING_BYTES) + afterLastRow(d.height));
    }
    return report;
}

}  // namespace velm
