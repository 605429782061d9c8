// Writing: the module's save, fed from a row source, into a temporary file
// that replaces the target only once the save has succeeded.
#include "host_internal.h"

#include "velm/kernel_outputs.h"
#include "velm/output_file.hpp"

#include <cerrno>
#include <cstring>
#include <exception>

namespace velm {

namespace {

constexpr int32_t SOURCE_FAILED = VELM_ERR_STOPPED;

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

// Before any file, temporary or not, is made: the header holds what it is
// given, wrapped to its fields, so a value outside its range is refused,
// not stored as another.
void checkWriteOptions(const std::string& path, uint32_t width, uint32_t height, const WriteOptions& options) {
    const int option = maxResolution(width, height) > VELM_MAX_RESOLUTION ? VELM_OPTION_LONG_HEADER_RESOLUTION
                                                                          : VELM_OPTION_RESOLUTION;
    checkOption(option, options.xResolution, "x resolution", path);
    checkOption(option, options.yResolution, "y resolution", path);
    checkOption(VELM_OPTION_ORIENTATION, options.orientation, "orientation", path);
}

}  // namespace

void Filter::writeRows(const std::string& path, uint32_t width, uint32_t height, const WriteOptions& options,
                       const RowSource& source) const {
    checkWriteOptions(path, width, height, options);
    // A memory file has no neighbours to rename from: it is written in
    // place, and its owner discards it when the write fails.
    if (host::isMemoryName(path)) {
        host::saveTo(module_->exports, path, path, width, height, options, source);
        return;
    }
    OutputFile out(path);
    writeRows(out, width, height, options, source);
    out.commit();
}

void Filter::writeRows(OutputFile& out, uint32_t width, uint32_t height, const WriteOptions& options,
                       const RowSource& source) const {
    try {
        checkWriteOptions(out.target(), width, height, options);
        host::saveTo(module_->exports, out.path(), out.target(), width, height, options, source);
    } catch (...) {
        out.discard();
        throw;
    }
}

namespace host {

void saveTo(const Exports& exports, const std::string& name, const std::string& path, uint32_t width,
            uint32_t height, const WriteOptions& options, const RowSource& source) {
    // The module refuses these too, but only after the row buffer exists.
    if (width > FLT_MAX_WIDTH) throw Error(FLT_OUT_OF_MEMORY, path, "too wide for the format's coder");
    WriteContext ctx{&source, &options, std::vector<uint8_t>((width + 7) / 8 + 1), {}, 0, nullptr};
    for (int e = 0; e < 2; ++e) {
        ctx.palette.colours[e][0] = options.colours[e].r;
        ctx.palette.colours[e][1] = options.colours[e].g;
        ctx.palette.colours[e][2] = options.colours[e].b;
    }
    BitmapDesc bitmap{width, height, 0, options.orientation, options.xResolution, options.yResolution};
    const std::u16string name16 = utf16Name(name);
    SaveRequest request{name16.c_str(), &bitmap, 1, reinterpret_cast<VelmWord>(&ctx), 0, 0, onBegin, onEnd, onRow};
    // The system's cause of a failed create or write is still in errno when
    // the module returns: it closes the file and returns at once.
    errno = 0;
    const int64_t failedCloses = velmKernelThreadFailedCloses();
    const int32_t r = exports.save(&request);
    const int cause = errno;
    if (ctx.failure) std::rethrow_exception(ctx.failure);
    switch (r) {
    case FLT_SUCCESS:
        // The module does not look at its close; a write the system had
        // deferred (a full disk, a quota, a network file system) fails there.
        if (velmKernelThreadFailedCloses() != failedCloses)
            throw Error(FLT_WRITE_FAILED, path, std::strerror(velmKernelThreadCloseCause()));
        break;
    case FLT_CREATE_FAILED:
        throw Error::ofSystem(r, path, velmKernelThreadOpenCause());
    case FLT_WRITE_FAILED:
        throw Error(r, path, cause ? std::strerror(cause) : "write failed (disk full?)", ctx.rowsWritten);
    case FLT_OUT_OF_MEMORY: throw Error(r, path, Error::codeCause(r));
    default: throw Error(r, path, "save failed with result " + std::to_string(r));
    }
}

}  // namespace host

void Filter::writeImage(const std::string& path, const Bitmap& bitmap, const WriteOptions& options) const {
    writeRows(path, bitmap.width, bitmap.height, options, [&](uint32_t y, uint8_t* row) {
        // A 0-wide bitmap has no bits at all: nothing for memcpy.
        if (bitmap.rowBytes()) std::memcpy(row, bitmap.row(y), bitmap.rowBytes());
    });
}

}  // namespace velm
