// The WebAssembly module's exports: the host library's C interface, with the
// filter module linked in, over memory files. The JavaScript side (api.mjs)
// copies a file's bytes into the heap, calls one of these and takes the
// rows as they come; the decoded image is held in JavaScript's memory, not
// in the heap, so the heap grows only by the coded file and the decoder's
// rows, and a large page leaves nothing behind in it. Failures are the host's
// (velmLastError*, velmCodeName), read by JavaScript from here; the glue adds
// only its own refusal of an image larger than JavaScript can hold. Single
// threaded, as the browser's and Node's main threads and workers are.
#include "velm/colour_rules.hpp"
#include "velm/velm.h"

#include <cstdint>
#include <cstring>
#include <emscripten/emscripten.h>
#include <string>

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
} own;

void fail(int32_t code, const char* name, const std::string& cause) {
    own.set = true;
    own.code = code;
    own.cause = cause;
    own.message = std::string(name && *name ? name : "<memory>") + ": " + cause;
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
// against an option's range, in the host's words with the caller's name.
EMSCRIPTEN_KEEPALIVE int32_t velm_web_check_option(int32_t option, double value, const char* name) {
    own.set = false;
    const int64_t v = value >= 9223372036854775807.0 ? INT64_MAX : value <= -9223372036854775808.0 ? INT64_MIN
                                                                                                   : int64_t(value);
    return velmOptionCheck(option, v, name);
}

// A write's defaults: resolutions, orientation and the colours (0xRRGGBB)
// of bit values 0 and 1, into defaults[5].
EMSCRIPTEN_KEEPALIVE void velm_web_write_defaults(int32_t* defaults) {
    VelmWriteOptions d;
    velmWriteOptionsInit(&d, sizeof d);
    defaults[0] = d.xResolution;
    defaults[1] = d.yResolution;
    defaults[2] = d.orientation;
    for (int e = 0; e < 2; ++e) defaults[3 + e] = (d.colours[e].r << 16) | (d.colours[e].g << 8) | d.colours[e].b;
}

// Colour text as the host reads it: 0xRRGGBB, or -1 with the host's failure.
EMSCRIPTEN_KEEPALIVE int32_t velm_web_parse_colour(const char* text) {
    own.set = false;
    VelmColour c{};
    if (velmParseColour(text, &c) != VELM_OK) return -1;
    return (c.r << 16) | (c.g << 8) | c.b;
}

// Which bit value is ink of a page showing colour0 and colour1 (0xRRGGBB
// each): the host's rule.
EMSCRIPTEN_KEEPALIVE int32_t velm_web_ink_bit(uint32_t colour0, uint32_t colour1) {
    auto colour = [](uint32_t c) { return velm::Colour{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)}; };
    return velm::inkBitOf(colour(colour0), colour(colour1));
}

// The last failure: the glue's own, else the host's.
EMSCRIPTEN_KEEPALIVE int32_t velm_web_error_code() { return own.set ? own.code : velmLastErrorCode(); }
EMSCRIPTEN_KEEPALIVE const char* velm_web_error_message() {
    return own.set ? own.message.c_str() : velmLastErrorMessage();
}
EMSCRIPTEN_KEEPALIVE const char* velm_web_error_cause() { return own.set ? own.cause.c_str() : velmLastErrorCause(); }
EMSCRIPTEN_KEEPALIVE double velm_web_error_row() { return own.set ? -1 : static_cast<double>(velmLastErrorRow()); }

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
    velmFilterSetMaxPixels(theFilter, maxPixels >= 18446744073709551615.0 ? UINT64_MAX : uint64_t(maxPixels));
    Decode d{name, wholeImage != 0, token, words, sizes, 0};
    int32_t r = velmReadRows(theFilter, file.path(), onStart, onRow, &d);
    velmFilterSetMaxPixels(theFilter, VELM_DEFAULT_MAX_PIXELS);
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
// (0xRRGGBB, bit 1 ink) and returns 1 when the rows' bits must be inverted.
EMSCRIPTEN_KEEPALIVE void velm_web_two_colours_begin() { twoColours = velm::colour::TwoColours{RGBA, {}, {}}; }
EMSCRIPTEN_KEEPALIVE int32_t velm_web_two_colours_row(const uint8_t* rgba, uint32_t width, uint8_t* packed) {
    uint32_t at = 0;
    return velm::colour::twoColourRow(twoColours, rgba, width, packed, &at) ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE int32_t velm_web_two_colours_finish(int32_t* colours) {
    const velm::colour::TwoColourResult r = velm::colour::finish(twoColours);
    for (int e = 0; e < 2; ++e) colours[e] = (r.colours[e].r << 16) | (r.colours[e].g << 8) | r.colours[e].b;
    return r.invert ? 1 : 0;
}

}  // extern "C"
