// The WebAssembly module's exports: the host library's C interface, with the
// filter module linked in, over memory files. The JavaScript side (api.mjs)
// copies a file's bytes into the heap, calls one of these and takes the
// rows as they come; the decoded image is held in JavaScript's memory, not
// in the heap, so the heap grows only by the coded file and the decoder's
// rows, and a large page leaves nothing behind in it. Failures are the host's
// (velmLastError*, velmCodeName), read by JavaScript from here; the glue adds
// only its own refusal of an image larger than JavaScript can hold. Other
// formats and colour text are the raster library's own readers, writers and
// parser (raster.hpp, velm/colour_text.hpp), their failures reported the
// same way. Single threaded, as the browser's and Node's main threads and
// workers are.
#include "colour_rules.hpp"
#include "velm/colour_text.hpp"
#include "raster.hpp"
#include "velm/velm.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <emscripten/emscripten.h>
#include <new>
#include <string>
#include <vector>

namespace {

// The most bytes a decoded image may take: the largest typed array every
// engine the module runs in can make.
constexpr uint64_t MAX_IMAGE_BYTES = 0x7FFFFFFF;

VelmFilter* theFilter = nullptr;

// A failure of the glue's own, reported in place of the host's last one.
struct OwnFailure {
    bool set = false;
    int32_t code = VELM_OK;
    std::string message, cause;
    double row = -1;
} own;

void fail(int32_t code, const char* name, const std::string& cause) {
    own.set = true;
    own.code = code;
    own.cause = cause;
    own.message = std::string(name && *name ? name : "<memory>") + ": " + cause;
    own.row = -1;
}

// A failure of the raster library, thrown while one of its readers or
// writers ran, as the result JavaScript reads.
int32_t failFromException() {
    own.set = true;
    own.row = -1;
    try {
        throw;
    } catch (const velm::Error& e) {
        own.code = e.code();
        own.cause = e.cause();
        own.message = e.what();
        if (e.row()) own.row = *e.row();
    } catch (const std::bad_alloc&) {
        own.code = VELM_ERR_OUT_OF_MEMORY;
        own.cause = "out of memory";
        own.message = own.cause;
    } catch (const std::exception& e) {
        own.code = VELM_ERR_FAILED;
        own.cause = e.what();
        own.message = own.cause;
    }
    return own.code;
}

// What a description hands JavaScript: words and, for sizes past 32 bits,
// doubles (exact below 2^53).
void putInfo(const VelmInfo& info, int32_t* words, double* sizes) {
    words[0] = info.headerKind;
    words[1] = static_cast<int32_t>(info.width);
    words[2] = static_cast<int32_t>(info.height);
    words[3] = static_cast<int32_t>(info.bitsPerPixel);
    words[4] = info.xResolution;
    words[5] = info.yResolution;
    words[6] = info.orientation;
    for (int e = 0; e < 2; ++e)
        words[7 + e] = (info.colours[e].r << 16) | (info.colours[e].g << 8) | info.colours[e].b;
    sizes[0] = static_cast<double>(info.fileSize);
    sizes[1] = static_cast<double>(info.streamSize);
    // In 64 bits: (width + 7) / 8 x height wraps 32 bits for valid headers.
    sizes[2] = static_cast<double>((uint64_t(info.width) + 7) / 8 * uint64_t(info.height));
}

// A memory file over the caller's bytes for one call.
struct Memory {
    VelmMemory* memory;
    Memory(const uint8_t* data, size_t size, const char* name) : memory(velmMemoryWrap(data, size, name)) {}
    ~Memory() { velmMemoryFree(memory); }
    const char* path() const { return velmMemoryName(memory); }
};

struct Decode {
    const char* name;
    bool wholeImage;  // JavaScript holds the whole image
    int32_t token;
    int32_t* words;
    double* sizes;
    uint32_t rows;
};

}  // namespace

// JavaScript's side of a decode: the description before the first row (a
// result other than VELM_OK stops the read), then each packed row.
EM_JS(int32_t, velm_js_start, (int32_t token), { return Module["onVelmStart"](token); });
EM_JS(int32_t, velm_js_row, (int32_t token, uint32_t y, const uint8_t* row, uint32_t rowBytes),
      { return Module["onVelmRow"](token, y, row, rowBytes); });
// And of an encode: fills the row with packed row y.
EM_JS(int32_t, velm_js_source, (int32_t token, uint32_t y, uint8_t* row, uint32_t rowBytes),
      { return Module["onVelmSource"](token, y, row, rowBytes); });

// std::random_device, which names the kernel's memory files unguessably,
// takes its bytes from getentropy, which this emscripten answers from the
// global crypto alone: Node 18 has none, and the module aborted there. Any
// code that could guess a name here shares the module's memory anyway, so
// where there is no crypto, Math.random serves.
EM_JS(int32_t, velm_js_random, (uint8_t* buffer, uint32_t size), {
  const bytes = HEAPU8.subarray(buffer, buffer + size);
  if (typeof crypto == "object" && crypto && typeof crypto.getRandomValues == "function") crypto.getRandomValues(bytes);
  else for (let i = 0; i < size; ++i) bytes[i] = Math.floor(Math.random() * 256);
  return 0;
});

extern "C" int getentropy(void* buffer, size_t size) {
    return velm_js_random(static_cast<uint8_t*>(buffer), static_cast<uint32_t>(size));
}

namespace {

int32_t onStart(void* user, const VelmInfo* info) {
    auto* d = static_cast<Decode*>(user);
    putInfo(*info, d->words, d->sizes);
    const uint64_t bytes = (uint64_t(info->width) + 7) / 8 * uint64_t(info->height);
    if (d->wholeImage && bytes > MAX_IMAGE_BYTES) {
        fail(VELM_ERR_OUT_OF_MEMORY, d->name,
             "a " + std::to_string(info->width) + "x" + std::to_string(info->height) + " image takes " +
                 std::to_string(bytes) + " bytes, more than the " + std::to_string(MAX_IMAGE_BYTES) +
                 " a decoded image can have here");
        return VELM_ERR_OUT_OF_MEMORY;
    }
    return velm_js_start(d->token);
}

int32_t onRow(void* user, uint32_t y, const uint8_t* row, size_t rowBytes) {
    auto* d = static_cast<Decode*>(user);
    const int32_t r = velm_js_row(d->token, y, row, static_cast<uint32_t>(rowBytes));
    if (r == VELM_OK) d->rows = y + 1;
    return r;
}

struct Encode {
    int32_t token;
    uint32_t width;
};

int32_t onSource(void* user, uint32_t y, uint8_t* row, size_t rowBytes) {
    auto* e = static_cast<Encode*>(user);
    const int32_t r = velm_js_source(e->token, y, row, static_cast<uint32_t>(rowBytes));
    // Bits past the width are not pixels; the caller's may hold anything.
    if (rowBytes && (e->width & 7)) row[rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - (e->width & 7)));
    return r;
}

// The encode's output, until JavaScript has copied it.
VelmMemory* output = nullptr;
// A written PBM (open_memstream's buffer), likewise.
char* pbmOutput = nullptr;

// A pixel limit as JavaScript passes it: a whole number of pixels (a double,
// exact below 2^53), 0 for none.
uint64_t limitOf(double maxPixels) {
    return maxPixels >= 18446744073709551615.0 ? UINT64_MAX : uint64_t(maxPixels);
}

uint32_t rgbOf(const velm::Colour& c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; }
velm::Colour colourOf(uint32_t c) { return velm::Colour{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)}; }

}  // namespace

extern "C" {

// The host with its built-in module; VELM_OK or the failure.
EMSCRIPTEN_KEEPALIVE int32_t velm_web_open() {
    own.set = false;
    if (!theFilter) theFilter = velmFilterLoad(nullptr);
    return theFilter ? VELM_OK : velmLastErrorCode();
}

// The host's default pixel limit.
EMSCRIPTEN_KEEPALIVE double velm_web_default_max_pixels() { return static_cast<double>(VELM_DEFAULT_MAX_PIXELS); }

// An option's range as the host checks it (velm/options.h), into
// bounds[2] as doubles (exact: no bound passes 2^53 but the pixel limit's
// top, which rounds up to 2^63); VELM_OK, or the host's failure.
EMSCRIPTEN_KEEPALIVE int32_t velm_web_option_bounds(int32_t option, double* bounds) {
    own.set = false;
    VelmBounds b{};
    const int32_t r = velmOptionBounds(option, &b, sizeof b);
    if (r == VELM_OK) {
        bounds[0] = static_cast<double>(b.lower);
        bounds[1] = static_cast<double>(b.upper);
    }
    return r;
}

// The host's check of a whole number (JavaScript's, exact below 2^53)
// against an option's range, in the host's words with the caller's name;
// one past 64 bits, which no range takes, named as JavaScript shows it
// (`shown`: 1e+300), not as the nearest 64-bit number.
EMSCRIPTEN_KEEPALIVE int32_t velm_web_check_option(int32_t option, double value, const char* name,
                                                    const char* shown) {
    own.set = false;
    if (value > -9223372036854775808.0 && value < 9223372036854775808.0)
        return velmOptionCheck(option, int64_t(value), name);
    try {
        throw velm::Error(VELM_ERR_INVALID_ARGUMENT, "",
                          std::string(name) + " " + velm::outOfRangeText(velm::optionBounds(option), shown));
    } catch (...) {
        return failFromException();
    }
}

// Which bit value is ink of a page showing colour0 and colour1 (0xRRGGBB
// each): the host's rule.
EMSCRIPTEN_KEEPALIVE int32_t velm_web_ink_bit(uint32_t colour0, uint32_t colour1) {
    auto colour = [](uint32_t c) { return velm::Colour{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)}; };
    return velm::inkBitOf(colour(colour0), colour(colour1));
}

// Whether a page of this orientation shows its rows bottom-up: a PBM, a
// PNG or a canvas, which cannot say so, gets it turned upright (the rule of
// every output of the tool).
EMSCRIPTEN_KEEPALIVE int32_t velm_web_shown_bottom_up(int32_t orientation) {
    velm::raster::RasterInfo info;
    info.orientation = orientation;
    return velm::raster::rowsShownBottomUp(info) ? 1 : 0;
}

// The last failure: the glue's own, else the host's.
EMSCRIPTEN_KEEPALIVE int32_t velm_web_error_code() { return own.set ? own.code : velmLastErrorCode(); }
EMSCRIPTEN_KEEPALIVE const char* velm_web_error_message() {
    return own.set ? own.message.c_str() : velmLastErrorMessage();
}
EMSCRIPTEN_KEEPALIVE const char* velm_web_error_cause() { return own.set ? own.cause.c_str() : velmLastErrorCause(); }
EMSCRIPTEN_KEEPALIVE double velm_web_error_row() { return own.set ? own.row : static_cast<double>(velmLastErrorRow()); }

// Describes size bytes at data, named `name` in messages, into words[9] and
// sizes[3] (see putInfo).
EMSCRIPTEN_KEEPALIVE int32_t velm_web_describe(const uint8_t* data, size_t size, const char* name, int32_t* words,
                                               double* sizes) {
    own.set = false;
    Memory file(data, size, name);
    if (!file.memory) return velmLastErrorCode();
    VelmInfo info{};
    const int32_t r = velmDescribe(theFilter, file.path(), &info, sizeof info);
    if (r == VELM_OK) putInfo(info, words, sizes);
    return r;
}

// Decodes size bytes at data row by row to JavaScript under `token`, refused
// by the host past maxPixels (0: no limit) before any pixel memory is
// taken, and by the glue when JavaScript is to hold the whole image
// (wholeImage) and it is larger than a typed array can be. words, sizes:
// the description, filled before the first row; *rows: the rows delivered.
EMSCRIPTEN_KEEPALIVE int32_t velm_web_decode(const uint8_t* data, size_t size, const char* name, double maxPixels,
                                             int32_t wholeImage, int32_t token, int32_t* words, double* sizes,
                                             uint32_t* rows) {
    own.set = false;
    *rows = 0;
    Memory file(data, size, name);
    if (!file.memory) return velmLastErrorCode();
    VelmReadOptions options;
    velmReadOptionsInit(theFilter, &options, sizeof options);
    options.maxPixels = limitOf(maxPixels);
    Decode d{name, wholeImage != 0, token, words, sizes, 0};
    int32_t r = velmReadRows2(theFilter, file.path(), &options, sizeof options, onStart, onRow, &d);
    *rows = d.rows;
    if (r != VELM_OK && own.set) r = own.code;
    return r;
}

// Encodes width x height rows, asked of JavaScript under `token`, into a
// memory file; *data and *size then hold its bytes until velm_web_release.
// colours: 0xRRGGBB of bit values 0 and 1.
EMSCRIPTEN_KEEPALIVE int32_t velm_web_encode(const char* name, uint32_t width, uint32_t height, int32_t xResolution,
                                             int32_t yResolution, int32_t orientation, int32_t colour0,
                                             int32_t colour1, int32_t token, const uint8_t** data, size_t* size) {
    own.set = false;
    velmMemoryFree(output);
    output = velmMemoryCreate(name);
    if (!output) return velmLastErrorCode();
    VelmWriteOptions options;
    velmWriteOptionsInit(&options, sizeof options);
    options.xResolution = xResolution;
    options.yResolution = yResolution;
    options.orientation = orientation;
    const int32_t colours[2] = {colour0, colour1};
    for (int e = 0; e < 2; ++e)
        options.colours[e] = VelmColour{uint8_t(colours[e] >> 16), uint8_t(colours[e] >> 8), uint8_t(colours[e])};
    Encode e{token, width};
    const int32_t r = velmWriteRows(theFilter, velmMemoryName(output), width, height, onSource, &e, &options,
                                    sizeof options);
    if (r != VELM_OK) return r;
    return velmMemoryContents(output, data, size);
}

EMSCRIPTEN_KEEPALIVE void velm_web_release() {
    velmMemoryFree(output);
    output = nullptr;
    std::free(pbmOutput);
    pbmOutput = nullptr;
}

// What a write stores when the caller says nothing (velmWriteOptionsInit):
// x and y resolution, orientation and the colours of bit values 0 and 1
// (0xRRGGBB) into defaults[5].
EMSCRIPTEN_KEEPALIVE void velm_web_write_defaults(int32_t* defaults) {
    VelmWriteOptions options;
    velmWriteOptionsInit(&options, sizeof options);
    const int32_t d[5] = {options.xResolution, options.yResolution, options.orientation,
                          int32_t(rgbOf({options.colours[0].r, options.colours[0].g, options.colours[0].b})),
                          int32_t(rgbOf({options.colours[1].r, options.colours[1].g, options.colours[1].b}))};
    std::memcpy(defaults, d, sizeof d);
}

// Colour text as the host reads it for every front end (velmParseColour)
// into *rgb (0xRRGGBB): 1, or 0 when the text is no colour.
EMSCRIPTEN_KEEPALIVE int32_t velm_web_parse_colour(const char* text, int32_t* rgb) {
    own.set = false;
    VelmColour c{};
    if (velmParseColour(text, &c) != VELM_OK) return 0;
    *rgb = int32_t(rgbOf({c.r, c.g, c.b}));
    return 1;
}

// Reads a netpbm image (PBM as it stands; PGM, PPM and PAM of two colours)
// from size bytes at data through the raster library's reader, refused past
// maxPixels (0: none) from its header: words[9] as a description gives them
// (width, height, colours; resolutions 0, none stored), then each packed row
// to JavaScript under `token`, bit 1 the darker colour. *rows: the rows
// delivered.
EMSCRIPTEN_KEEPALIVE int32_t velm_web_read_pbm(const uint8_t* data, size_t size, const char* name, double maxPixels,
                                               int32_t token, int32_t* words, uint32_t* rows) {
    own.set = false;
    *rows = 0;
    try {
        std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size ? size : 1, "rb");
        if (!f) throw std::bad_alloc();
        if (!size) std::fgetc(f);  // fmemopen takes no empty buffer: one byte, taken at once
        velm::raster::ReaderOptions options;
        options.maxPixels = limitOf(maxPixels);
        const auto reader = velm::raster::openPbm(f, name, options);
        const velm::raster::RasterInfo& info = reader->info();
        const int32_t w[9] = {0, int32_t(info.width), int32_t(info.height), 1, info.xResolution.value_or(0),
                              info.yResolution.value_or(0), info.orientation, int32_t(rgbOf(info.colours[0])),
                              int32_t(rgbOf(info.colours[1]))};
        std::memcpy(words, w, sizeof w);
        int32_t r = velm_js_start(token);
        if (r != VELM_OK) return r;
        std::vector<uint8_t> row((size_t(info.width) + 7) / 8);
        for (uint32_t y = 0; y < info.height; ++y) {
            reader->readRow(y, row.data());
            r = velm_js_row(token, y, row.data(), uint32_t(row.size()));
            if (r != VELM_OK) return r;
            *rows = y + 1;
        }
        return VELM_OK;
    } catch (...) {
        return failFromException();
    }
}

// Writes a raw PBM (P4) of width x height rows, asked of JavaScript under
// `token`, through the raster library's writer: the darker of colour0 and
// colour1 (0xRRGGBB, of bit values 0 and 1) is PBM's 1. *data and *size then
// hold its bytes until velm_web_release.
EMSCRIPTEN_KEEPALIVE int32_t velm_web_write_pbm(const char* name, uint32_t width, uint32_t height, int32_t colour0,
                                                int32_t colour1, int32_t token, const uint8_t** data,
                                                size_t* size) {
    own.set = false;
    velm_web_release();
    try {
        size_t bytes = 0;
        std::FILE* f = open_memstream(&pbmOutput, &bytes);
        if (!f) throw std::bad_alloc();
        velm::raster::RasterInfo info;
        info.width = width;
        info.height = height;
        info.colours = {colourOf(uint32_t(colour0)), colourOf(uint32_t(colour1))};
        {
            const auto writer = velm::raster::createPbm(f, name, info);
            std::vector<uint8_t> row((size_t(width) + 7) / 8);
            for (uint32_t y = 0; y < height; ++y) {
                const int32_t r = velm_js_source(token, y, row.data(), uint32_t(row.size()));
                if (r != VELM_OK) return r;
                writer->writeRow(y, row.data());
            }
            writer->finish();
        }  // closed: the buffer and its size are final
        *data = reinterpret_cast<const uint8_t*>(pbmOutput);
        *size = bytes;
        return VELM_OK;
    } catch (...) {
        return failFromException();
    }
}

// The viewer's encoder on the colour rules every reader of other formats
// follows, over the browser's 8-bit RGBA rows.
namespace {
velm::colour::TwoColours twoColours;
constexpr velm::colour::Layout RGBA{4, 255};
}  // namespace

// Row `width` of RGBA through the threshold (checked by the caller through
// velm_web_check_option) into packed bits, 1 ink.
EMSCRIPTEN_KEEPALIVE void velm_web_threshold_row(const uint8_t* rgba, uint32_t width, int32_t threshold,
                                                 uint8_t* packed) {
    velm::colour::thresholdRow(rgba, width, RGBA, threshold, packed);
}

// The two-colour test, row by row after velm_web_two_colours_begin: 1, or 0
// at a third colour. finish gives the colours of bit values 0 and 1
// (0xRRGGBB, bit 1 ink) and returns 1 when the rows' bits must be inverted,
// or a failure naming `name` (velm_web_error_*) for an image whose marks
// are only in its alpha, refused as every reader refuses it.
EMSCRIPTEN_KEEPALIVE void velm_web_two_colours_begin() {
    twoColours = velm::colour::TwoColours{};
    twoColours.layout = RGBA;
}
EMSCRIPTEN_KEEPALIVE int32_t velm_web_two_colours_row(const uint8_t* rgba, uint32_t width, uint8_t* packed) {
    uint32_t at = 0;
    return velm::colour::twoColourRow(twoColours, rgba, width, packed, &at) ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE int32_t velm_web_two_colours_finish(int32_t* colours, const char* name) {
    own.set = false;
    const velm::colour::TwoColourResult r = velm::colour::finish(twoColours);
    if (r.marksOnlyInAlpha) {
        fail(VELM_ERR_READ_FAILED, name, velm::colour::MARKS_ONLY_IN_ALPHA);
        return own.code;
    }
    for (int e = 0; e < 2; ++e) colours[e] = (r.colours[e].r << 16) | (r.colours[e].g << 8) | r.colours[e].b;
    return r.invert ? 1 : 0;
}

}  // extern "C"
