// Reading: the module's load, its RunRows turned into packed rows.
#include "header_layout.h"
#include "host_internal.h"
#include "velm/kernel.h"

#include <cstring>
#include <exception>

namespace velm {

namespace {

// The row callback's result that stops a load when the host's own sink
// failed; its exception is thrown again once the module has returned.
constexpr int32_t SINK_FAILED = -1000;
constexpr int32_t BAD_RUN_ROW = -1001;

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

}  // namespace

ImageDescription Filter::readRows(const std::string& path, const RowSink& sink, uint32_t ioBufferSize,
                                  const std::function<void(const ImageDescription&)>& onStart) const {
    // The load takes resolution and orientation from the query's record.
    ImageInfo info;
    ImageDescription d = host::describeFile(module_->exports, path, info);
    // Before anything is allocated for the image, or written by the caller.
    checkPixelLimit(path, d.width, d.height, maxPixels_);
    if (d.width > FLT_MAX_WIDTH)
        throw Error(FLT_OUT_OF_MEMORY, path,
                    "width " + std::to_string(d.width) + " is beyond the " +
                        std::to_string(FLT_MAX_WIDTH) + " pixels that the decoder carries");

    if (onStart) onStart(d);
    uint8_t palette[8] = {};
    BitmapDesc bitmap{info.width, info.height, reinterpret_cast<VelmWord>(palette), 0, 0, 0};
    ReadContext ctx{&sink, std::vector<uint8_t>((info.width + 7) / 8 + 1), 0, nullptr};
    const std::u16string name = host::utf16Name(path);
    LoadRequest request{name.c_str(), &bitmap, onRow, reinterpret_cast<VelmWord>(&ctx), ioBufferSize, &info};
    const int32_t r = module_->exports.load(&request);
    if (ctx.failure) std::rethrow_exception(ctx.failure);
    switch (r) {
    case FLT_SUCCESS: break;
    case FLT_READ_FAILED:
        // The module has set the bitmap's orientation (never 0) once it
        // starts on the rows; a failure before is the stream's start.
        if (bitmap.orientation == 0)
            throw Error(r, path, d.streamSize < 3 ? "no coded data" : "read failed");
        if (ctx.rowsDelivered < d.height)
            throw Error(r, path, "coded data damaged or cut short", ctx.rowsDelivered);
        // Every row arrived, but the stream does not end as its encoder ends it.
        throw Error(r, path, "non-zero bits after the end of the code" +
                                 (d.height > 0 ? " after row " + std::to_string(d.height - 1) : std::string()));
    case FLT_OPEN_FAILED: throw Error(r, path, host::openFailureCause(path, false));
    case FLT_OUT_OF_MEMORY: throw Error(r, path, "out of memory, or the image is too wide");
    case BAD_RUN_ROW: throw Error(r, path, "the module delivered a malformed row", ctx.rowsDelivered);
    default: throw Error(r, path, "load failed with result " + std::to_string(r));
    }
    d.colours = {Colour{palette[0], palette[1], palette[2]}, Colour{palette[4], palette[5], palette[6]}};
    // The encoder's flush leaves at least 15 zero bits at the stream's end,
    // and the module has found its own end clean: other last bits are bytes
    // that follow the stream.
    // Read through the kernel, which knows memory files as well.
    if (d.streamSize >= 2) {
        const int32_t file = kernelOpen(name.c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
        uint8_t last[2] = {0, 0};
        const bool got = file != -1 && kernelSeek(file, -2, -1, KERNEL_SEEK_END) != -1 && kernelRead(file, last, 2) == 2;
        if (file != -1) kernelClose(file);
        d.trailingBytes = got && ((last[0] & 0x7F) != 0 || last[1] != 0);
    }
    return d;
}

Bitmap Filter::readImage(const std::string& path, ImageDescription* description) const {
    Bitmap bitmap;
    const ImageDescription d = readRows(path, [&](uint32_t y, const uint8_t* row) {
        std::memcpy(bitmap.row(y), row, bitmap.rowBytes());
    }, 65536, [&](const ImageDescription& about) {
        bitmap.width = about.width;
        bitmap.height = about.height;
        bitmap.bits.assign(size_t(bitmap.rowBytes()) * bitmap.height, 0);
    });
    if (description) *description = d;
    return bitmap;
}

}  // namespace velm
