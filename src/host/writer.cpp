// Writing: the module's save, fed from a row source, into a temporary file
// that replaces the target only once the save has succeeded.
#include "host_internal.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <filesystem>
#include <unistd.h>

namespace velm {

namespace {

constexpr int32_t SOURCE_FAILED = -1000;

struct WriteContext {
    const RowSource* source;
    const WriteOptions* options;
    std::vector<uint8_t> row;
    PaletteRecord palette{};
    uint32_t rowsWritten = 0;
    std::exception_ptr failure;
};

int32_t onBegin(BitmapDesc*, VelmWord* context, int32_t, VelmWord* userData, uint8_t** rowBuffer, int32_t,
                VelmWord, VelmWord, PaletteRecord** palette) {
    auto* ctx = reinterpret_cast<WriteContext*>(*userData);
    *context = *userData;
    *rowBuffer = ctx->row.data();
    *palette = &ctx->palette;
    return FLT_SUCCESS;
}

int32_t onRow(BitmapDesc*, VelmWord context, uint8_t* rowBuffer, uint32_t rowIndex, int32_t, VelmWord, VelmWord,
              VelmWord, PaletteRecord*) {
    auto* ctx = reinterpret_cast<WriteContext*>(context);
    try {
        (*ctx->source)(rowIndex, rowBuffer);
    } catch (...) {
        ctx->failure = std::current_exception();
        return SOURCE_FAILED;
    }
    ctx->rowsWritten = rowIndex + 1;
    return FLT_SUCCESS;
}

int32_t onEnd(BitmapDesc*, VelmWord*, VelmWord*, uint8_t**, PaletteRecord**) { return FLT_SUCCESS; }

std::string temporaryBeside(const std::string& path) {
    static std::atomic<unsigned> serial{0};
    const std::filesystem::path p(path);
    // Appended piece by piece: GCC's -O3 warns falsely about the chain of +.
    std::string name = ".";
    name += p.filename().string();
    name += ".tmp-";
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string(serial++);
    return (p.parent_path() / name).string();
}

}  // namespace

void Filter::writeRows(const std::string& path, uint32_t width, uint32_t height, const WriteOptions& options,
                       const RowSource& source) const {
    // The module refuses these too, but only after the row buffer exists.
    if (width > FLT_MAX_WIDTH) throw Error(FLT_OUT_OF_MEMORY, path, "too wide for the format's coder");
    WriteContext ctx{&source, &options, std::vector<uint8_t>((width + 7) / 8 + 1), {}, 0, nullptr};
    for (int e = 0; e < 2; ++e) {
        ctx.palette.colours[e][0] = options.colours[e].r;
        ctx.palette.colours[e][1] = options.colours[e].g;
        ctx.palette.colours[e][2] = options.colours[e].b;
    }
    BitmapDesc bitmap{width, height, 0, options.orientation, options.xResolution, options.yResolution};
    const std::string temporary = temporaryBeside(path);
    const std::u16string name = host::utf16Name(temporary);
    SaveRequest request{name.c_str(), &bitmap, 1, reinterpret_cast<VelmWord>(&ctx), 0, 0, onBegin, onEnd, onRow};
    const int32_t r = module_->exports.save(&request);
    std::error_code ec;
    if (r != FLT_SUCCESS) std::filesystem::remove(temporary, ec);
    if (ctx.failure) std::rethrow_exception(ctx.failure);
    switch (r) {
    case FLT_SUCCESS: break;
    case FLT_CREATE_FAILED: throw Error(r, path, host::openFailureCause(path, true));
    case FLT_WRITE_FAILED: throw Error(r, path, "write failed (disk full?)", ctx.rowsWritten);
    case FLT_OUT_OF_MEMORY: throw Error(r, path, "out of memory, or the image is too wide");
    default: throw Error(r, path, "save failed with result " + std::to_string(r));
    }
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        throw Error(FLT_CREATE_FAILED, path, "cannot put the file in place: " + ec.message());
    }
}

void Filter::writeImage(const std::string& path, const Bitmap& bitmap, const WriteOptions& options) const {
    writeRows(path, bitmap.width, bitmap.height, options, [&](uint32_t y, uint8_t* row) {
        std::memcpy(row, bitmap.row(y), bitmap.rowBytes());
    });
}

}  // namespace velm
