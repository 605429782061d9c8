// jbig2dec behind a counting allocator: every block it asks for is charged
// to the page's allowance, so that code claiming huge regions or symbol
// dictionaries fails as damage instead of taking the machine's memory.
#include "jbig2_decode.h"

#include <jbig2.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace velm::raster {

namespace {

struct Allowance {
    Jbig2Allocator base;  // first: jbig2dec hands back this pointer
    uint64_t used = 0, limit = 0;
};

// Each block carries its size in front, for free and realloc to uncharge.
constexpr size_t HEAD = alignof(std::max_align_t);

void* allocate(Jbig2Allocator* a, size_t size) {
    auto* allowance = reinterpret_cast<Allowance*>(a);
    if (size > allowance->limit - allowance->used) return nullptr;
    auto* p = static_cast<unsigned char*>(std::malloc(size + HEAD));
    if (!p) return nullptr;
    std::memcpy(p, &size, sizeof size);
    allowance->used += size;
    return p + HEAD;
}

void release(Jbig2Allocator* a, void* block) {
    if (!block) return;
    auto* p = static_cast<unsigned char*>(block) - HEAD;
    size_t size = 0;
    std::memcpy(&size, p, sizeof size);
    reinterpret_cast<Allowance*>(a)->used -= size;
    std::free(p);
}

void* reallocate(Jbig2Allocator* a, void* block, size_t size) {
    if (!block) return allocate(a, size);
    auto* allowance = reinterpret_cast<Allowance*>(a);
    auto* p = static_cast<unsigned char*>(block) - HEAD;
    size_t old = 0;
    std::memcpy(&old, p, sizeof old);
    if (size > old && size - old > allowance->limit - allowance->used) return nullptr;
    auto* q = static_cast<unsigned char*>(std::realloc(p, size + HEAD));
    if (!q) return nullptr;
    std::memcpy(q, &size, sizeof size);
    allowance->used = allowance->used - old + size;
    return q + HEAD;
}

// jbig2dec's first fatal message, or its first warning, for the error.
struct Messages {
    std::string fatal, warning;
};

void onMessage(void* data, const char* message, Jbig2Severity severity, uint32_t) {
    auto* m = static_cast<Messages*>(data);
    if (severity == JBIG2_SEVERITY_FATAL && m->fatal.empty()) m->fatal = message ? message : "";
    else if (severity == JBIG2_SEVERITY_WARNING && m->warning.empty()) m->warning = message ? message : "";
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Whether the code's segments (their headers as the standard lays them out)
// all end within it. jbig2dec waits for the rest of a segment cut short, and
// completing the page then gives it blank where the segment was.
bool segmentsComplete(const uint8_t* code, size_t size) {
    size_t at = 0;
    while (at < size) {
        if (size - at < 6) return false;
        const uint32_t number = be32(code + at);
        const bool longPage = code[at + 4] & 0x40;
        at += 5;
        uint32_t referred = code[at] >> 5;
        if (referred == 7) {
            if (size - at < 4) return false;
            referred = be32(code + at) & 0x1FFFFFFF;
            at += 4 + (referred + 1 + 7) / 8;
        } else {
            at += 1;
        }
        const size_t numberBytes = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
        const uint64_t header = uint64_t(referred) * numberBytes + (longPage ? 4 : 1) + 4;
        if (at > size || size - at < header) return false;
        at += size_t(header);
        const uint32_t length = be32(code + at - 4);
        if (length == 0xFFFFFFFF) return true;  // an immediate generic region of unknown length: runs to the end
        if (size - at < length) return false;
        at += length;
    }
    return true;
}

}  // namespace

PackedImage decodeJbig2(const uint8_t* code, size_t size, const uint8_t* globals, size_t globalsSize, uint32_t width,
                        uint32_t height, const std::string& file) {
    PackedImage page;
    page.allocate(width, height, file);  // the page's own size checked first
    Allowance allowance{{allocate, release, reallocate}, 0, uint64_t(page.bits.size()) + MAX_JBIG2_WORKING_BYTES};
    Messages messages;
    const auto failed = [&](const std::string& what) {
        const std::string& why = !messages.fatal.empty() ? messages.fatal : messages.warning;
        if (allowance.used + (64 << 10) > allowance.limit)
            return readError(file, "JBIG2: " + what + ": its code would take more than " +
                                       std::to_string(allowance.limit >> 20) + " MiB to decode");
        return readError(file, "JBIG2: " + what + (why.empty() ? "" : " (" + why + ")"));
    };
    if (!segmentsComplete(code, size)) throw readError(file, "JBIG2: its code ends inside a segment");
    if (globals && globalsSize && !segmentsComplete(globals, globalsSize))
        throw readError(file, "JBIG2: its /JBIG2Globals end inside a segment");
    Jbig2GlobalCtx* global = nullptr;
    if (globals && globalsSize) {
        Jbig2Ctx* g = jbig2_ctx_new(&allowance.base, JBIG2_OPTIONS_EMBEDDED, nullptr, onMessage, &messages);
        if (!g) throw failed("its globals cannot be read");
        if (jbig2_data_in(g, globals, globalsSize) < 0) {
            jbig2_ctx_free(g);
            throw failed("its globals are damaged");
        }
        global = jbig2_make_global_ctx(g);
    }
    Jbig2Ctx* ctx = jbig2_ctx_new(&allowance.base, JBIG2_OPTIONS_EMBEDDED, global, onMessage, &messages);
    const auto done = [&] {
        if (ctx) jbig2_ctx_free(ctx);
        if (global) jbig2_global_ctx_free(global);
    };
    if (!ctx) {
        done();
        throw failed("the decoder cannot start");
    }
    Jbig2Image* image = nullptr;
    if (jbig2_data_in(ctx, code, size) < 0 || jbig2_complete_page(ctx) < 0 || !(image = jbig2_page_out(ctx))) {
        done();
        throw failed("its code is damaged");
    }
    if (image->width != width || image->height != height) {
        const std::string got = std::to_string(image->width) + " x " + std::to_string(image->height);
        jbig2_release_page(ctx, image);
        done();
        throw readError(file, "JBIG2: its code makes a page of " + got + " where the image is " +
                                  std::to_string(width) + " x " + std::to_string(height));
    }
    const size_t bytes = page.rowBytes();
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = page.row(y);
        std::memcpy(row, image->data + size_t(y) * image->stride, bytes);
        if (width % 8) row[bytes - 1] &= uint8_t(0xFF << (8 - width % 8));
    }
    jbig2_release_page(ctx, image);
    done();
    return page;
}

}  // namespace velm::raster
