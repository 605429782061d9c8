// The WebAssembly module's exports: the filter module's own describe, load
// and save, driven as a host drives them, on files in Emscripten's in-memory
// file system. The JavaScript side (api.mjs) writes a file there, calls one
// of these and reads the result back. Everything here is single-threaded,
// as the browser's and Node's main threads and workers are.
#include "header_layout.h"
#include "velm/filter.h"
#include "velm/host.hpp"
#include "velm/kernel.h"

#include <cstdlib>
#include <cstring>
#include <emscripten/emscripten.h>
#include <string>

namespace {

namespace header = velm::header;

// A RunRow that does not fit the width; stops the load like a failed
// callback, and the JavaScript side names it.
constexpr int32_t BAD_RUN_ROW = -1001;
// A header no file of the format can have (cut short, an impossible size
// field); out[11] says which, as the host library's describe does.
constexpr int32_t BAD_HEADER = -1101;

std::u16string utf16(const char* path) {
    std::u16string name;
    // The JavaScript side only ever names files in plain ASCII.
    for (const char* p = path; *p; ++p) name.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    return name;
}

struct DecodeContext {
    uint8_t* image;  // whole image, rowBytes a row; null: rows go to JavaScript
    uint8_t* row;    // one packed row when rows go to JavaScript
    uint32_t rowBytes;
    uint32_t rowsDelivered;
    int32_t token;
};

}  // namespace

// Hands one packed row to the JavaScript row-by-row decoder; a result other
// than 1 stops the load with that result.
EM_JS(int32_t, velm_js_row, (int32_t token, uint32_t y, const uint8_t* row, uint32_t rowBytes), {
    return Module["onVelmRow"](token, y, row, rowBytes);
});

namespace {

int32_t onLoadRow(ImageInfo*, BitmapDesc* bitmap, const uint8_t* runRow, uint32_t, uint32_t rowIndex, int32_t,
                  VelmWord userData) {
    auto* ctx = reinterpret_cast<DecodeContext*>(userData);
    uint8_t* target = ctx->image ? ctx->image + size_t(rowIndex) * ctx->rowBytes : ctx->row;
    if (!velm::runRowToPacked(runRow, bitmap->width, target)) return BAD_RUN_ROW;
    if (!ctx->image) {
        const int32_t r = velm_js_row(ctx->token, rowIndex, target, ctx->rowBytes);
        if (r != FLT_SUCCESS) return r;
    }
    ctx->rowsDelivered = rowIndex + 1;
    return FLT_SUCCESS;
}

struct EncodeContext {
    const uint8_t* bits;
    uint32_t width;
    uint32_t stride;
    uint32_t rowBytes;
    uint8_t* row;
    PaletteRecord palette;
    uint32_t rowsWritten;
};

int32_t onSaveBegin(BitmapDesc*, VelmWord* context, int32_t, VelmWord* userData, uint8_t** rowBuffer, int32_t,
                    VelmWord, VelmWord, PaletteRecord** palette) {
    auto* ctx = reinterpret_cast<EncodeContext*>(*userData);
    *context = *userData;
    *rowBuffer = ctx->row;
    *palette = &ctx->palette;
    return FLT_SUCCESS;
}

int32_t onSaveRow(BitmapDesc*, VelmWord context, uint8_t* rowBuffer, uint32_t rowIndex, int32_t, VelmWord, VelmWord,
                  VelmWord, PaletteRecord*) {
    auto* ctx = reinterpret_cast<EncodeContext*>(context);
    if (ctx->rowBytes) {
        std::memcpy(rowBuffer, ctx->bits + size_t(rowIndex) * ctx->stride, ctx->rowBytes);
        // Bits past the width are not pixels; the caller's may hold anything.
        if (ctx->width & 7) rowBuffer[ctx->rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - (ctx->width & 7)));
    }
    ctx->rowsWritten = rowIndex + 1;
    return FLT_SUCCESS;
}

int32_t onSaveEnd(BitmapDesc*, VelmWord*, VelmWord*, uint8_t**, PaletteRecord**) { return FLT_SUCCESS; }

}  // namespace

extern "C" {

// Describes the file at `path`. out receives: width, height, bits per pixel,
// x and y resolution, orientation, header size (28 or 44), the two colours
// as 0xRRGGBB, the module's image size (low, high word). Returns 1, or 0 when
// the file is not of the format, or FLT_OPEN_FAILED.
EMSCRIPTEN_KEEPALIVE int32_t velm_info(const char* path, int32_t* out) {
    const std::u16string name = utf16(path);
    const int32_t file = kernelOpen(name.c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
    if (file == -1) return FLT_OPEN_FAILED;
    ImageInfo info{};
    InfoRequest request{file, &info};
    const int32_t recognised = fltInfo(&request);
    uint8_t h[header::LONG_LAYOUT.size] = {};
    kernelSeek(file, 0, 0, KERNEL_SEEK_SET);
    const int32_t got = kernelRead(file, h, sizeof h);
    const int32_t fileSize = kernelSeek(file, 0, 0, KERNEL_SEEK_END);
    kernelClose(file);
    // The header as the module and the native tools read it: the same
    // verdict on a cut header or an impossible size field.
    const header::HeaderReading reading =
        header::readHeader(h, got > 0 ? uint64_t(got) : 0, fileSize >= 0 ? uint64_t(fileSize) : 0);
    out[11] = static_cast<int32_t>(reading.verdict);
    out[12] = static_cast<int32_t>(reading.sizeField);
    out[13] = reading.layout ? static_cast<int32_t>(reading.layout->size) : 0;
    if (reading.verdict == header::HEADER_NOT_RECOGNISED ||
        (recognised != FLT_SUCCESS && reading.verdict == header::HEADER_OK))
        return FLT_NOT_RECOGNISED;
    if (reading.verdict != header::HEADER_OK) return BAD_HEADER;
    out[0] = static_cast<int32_t>(info.width);
    out[1] = static_cast<int32_t>(info.height);
    out[2] = static_cast<int32_t>(info.bitsPerPixel);
    out[3] = info.xResolution;
    out[4] = info.yResolution;
    out[5] = info.orientation;
    out[6] = static_cast<int32_t>(reading.headerBytes);
    for (int e = 0; e < 2; ++e) {
        const uint8_t* entry =
            h + reading.layout->fields[e == 0 ? header::FIELD_COLOUR_0 : header::FIELD_COLOUR_1].offset;
        out[7 + e] = (entry[0] << 16) | (entry[1] << 8) | entry[2];
    }
    out[9] = static_cast<int32_t>(info.sizeLow);
    out[10] = static_cast<int32_t>(info.sizeHigh);
    return FLT_SUCCESS;
}

// Decodes the file at `path` (described first by velm_info, whose out array
// it takes) into `image` ((width + 7) / 8 bytes a row), or, when image is
// null, row by row to JavaScript under `token`. out2 receives the rows
// delivered, whether the bitmap was set up (1) or the load stopped before,
// and the palette as two 0xRRGGBB words. Returns the load's result.
EMSCRIPTEN_KEEPALIVE int32_t velm_decode(const char* path, const int32_t* described, uint32_t ioBufferSize,
                                         uint8_t* image, int32_t token, int32_t* out2) {
    ImageInfo info{};
    info.formatCode = FLT_FORMAT_CODE;
    info.width = static_cast<uint32_t>(described[0]);
    info.height = static_cast<uint32_t>(described[1]);
    info.bitsPerPixel = static_cast<uint32_t>(described[2]);
    info.xResolution = described[3];
    info.yResolution = described[4];
    info.orientation = described[5];
    uint8_t palette[8] = {};
    BitmapDesc bitmap{info.width, info.height, reinterpret_cast<VelmWord>(palette), 0, 0, 0};
    DecodeContext ctx{image, nullptr, (info.width + 7) / 8, 0, token};
    if (!image) {
        ctx.row = static_cast<uint8_t*>(std::malloc(ctx.rowBytes + 1));
        if (!ctx.row) return FLT_OUT_OF_MEMORY;
    }
    const std::u16string name = utf16(path);
    LoadRequest request{name.c_str(), &bitmap, onLoadRow, reinterpret_cast<VelmWord>(&ctx), ioBufferSize, &info};
    const int32_t r = fltLoad(&request);
    std::free(ctx.row);
    out2[0] = static_cast<int32_t>(ctx.rowsDelivered);
    out2[1] = bitmap.orientation != 0 ? 1 : 0;  // a load sets it once it is ready for rows
    out2[2] = (palette[0] << 16) | (palette[1] << 8) | palette[2];
    out2[3] = (palette[4] << 16) | (palette[5] << 8) | palette[6];
    return r;
}

// Encodes width x height packed rows (`stride` bytes apart) into a new file
// at `path`. colours: two 0xRRGGBB words, for bit values 0 and 1. rowsOut
// receives the rows handed to the module. Returns the save's result.
EMSCRIPTEN_KEEPALIVE int32_t velm_encode(const char* path, uint32_t width, uint32_t height, const uint8_t* bits,
                                         uint32_t stride, int32_t xResolution, int32_t yResolution,
                                         int32_t orientation, const int32_t* colours, int32_t* rowsOut) {
    EncodeContext ctx{bits, width, stride, (width + 7) / 8, nullptr, {}, 0};
    *rowsOut = 0;
    // The module refuses these as well, but only after the row buffer exists.
    if (width > FLT_MAX_WIDTH) return FLT_OUT_OF_MEMORY;
    ctx.row = static_cast<uint8_t*>(std::malloc(ctx.rowBytes + 1));
    if (!ctx.row) return FLT_OUT_OF_MEMORY;
    for (int e = 0; e < 2; ++e) {
        ctx.palette.colours[e][0] = static_cast<uint8_t>(colours[e] >> 16);
        ctx.palette.colours[e][1] = static_cast<uint8_t>(colours[e] >> 8);
        ctx.palette.colours[e][2] = static_cast<uint8_t>(colours[e]);
    }
    BitmapDesc bitmap{width, height, 0, orientation, xResolution, yResolution};
    const std::u16string name = utf16(path);
    SaveRequest request{name.c_str(), &bitmap, 1, reinterpret_cast<VelmWord>(&ctx), 0, 0,
                        onSaveBegin, onSaveEnd, onSaveRow};
    const int32_t r = fltSave(&request);
    std::free(ctx.row);
    *rowsOut = static_cast<int32_t>(ctx.rowsWritten);
    return r;
}

}  // extern "C"
