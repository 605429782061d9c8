/*
 * Decodes a JBIG2 stream with libjbig2dec and copies the page into the project's packed bitmap.
 * The decoder reports trouble through a callback, which collects it in a Complaints on the
 * caller's stack; the verdict is read from there once the context is freed.
 */
#include "jbig2_peer.h"

#include <cstring>

extern "C" {
#include <jbig2.h>
}

namespace velm::test {

namespace {

struct Complaints {
    std::string first;
    bool failed = false;
};

void complain(void* data, const char* msg, Jbig2Severity severity, uint32_t) {
    auto* c = static_cast<Complaints*>(data);
    // Warnings count too: a stream the decoder has to excuse is not right.
    if (severity == JBIG2_SEVERITY_WARNING || severity == JBIG2_SEVERITY_FATAL) {
        // Only the first message is kept. The flag is separate because that message may be empty.
        if (!c->failed) c->first = msg ? msg : "";
        c->failed = true;
    }
}

}  // namespace

std::optional<velm::Bitmap> decodeEmbeddedJbig2(const std::vector<uint8_t>& stream, std::string* problem) {
    Complaints complaints;
    Jbig2Ctx* ctx = jbig2_ctx_new(nullptr, JBIG2_OPTIONS_EMBEDDED, nullptr, complain, &complaints);
    if (!ctx) return std::nullopt;
    std::optional<velm::Bitmap> page;
    if (jbig2_data_in(ctx, stream.data(), stream.size()) >= 0 && jbig2_complete_page(ctx) >= 0) {
        if (Jbig2Image* image = jbig2_page_out(ctx)) {
            velm::Bitmap b;
            b.width = image->width;
            b.height = image->height;
            b.bits.resize(size_t(b.rowBytes()) * b.height);
            for (uint32_t y = 0; y < b.height; ++y) {
                // Copied row by row because the decoder's stride may be wider than a packed row,
                // and before the release, which gives up the decoder's pixels.
                std::memcpy(b.row(y), image->data + size_t(y) * image->stride, b.rowBytes());
                // Clears the padding: width 13 takes 2 bytes, and 0xFF << 3 keeps the top 5 bits
                // of the last.
                if (b.width % 8) b.row(y)[b.rowBytes() - 1] &= uint8_t(0xFF << (8 - b.width % 8));
            }
            jbig2_release_page(ctx, image);
            page = std::move(b);
        }
    }
    jbig2_ctx_free(ctx);
    // A complaint discards the page even if one came out.
    if (complaints.failed) {
        if (problem) *problem = complaints.first;
        return std::nullopt;
    }
    if (!page && problem) *problem = "no page";
    return page;
}

}  // namespace velm::test
