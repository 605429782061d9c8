#include "stream_input.h"

#include "page_source.h"

namespace velm::convert {

using namespace velm::raster;

namespace {

// The kind of stream, as the limits name it.
std::string kindText(Format f) {
    switch (f) {
    case Format::Velm: return "a stream of the format";
    case Format::Pbm: return "a netpbm stream";
    case Format::Png: return "a PNG stream";
    case Format::Tiff: return "a TIFF stream";
    case Format::Pdf: return "a PDF stream";
    }
    return "a stream";
}

}  // namespace

StreamJudge judgeFor(const InputNeeds& needs, const std::string& name, const std::string& shown) {
    return [needs, name, shown](const uint8_t* first, size_t n) {
        if (needs.format == Format::Velm) return judgeTheFormat(first, n, shown, needs.headerOnly);
        std::optional<Format> format = needs.format ? needs.format : formatFromBytes(first, n);
        // A pipe by name may say its format by its extension, as a file does.
        if (!format && name != "-") format = formatFromExtension(name);
        static_assert(STREAM_FIRST_BYTES >= UNREAD_MAGIC_BYTES && STREAM_FIRST_BYTES >= FORMAT_MAGIC_BYTES);
        if (!format) refuseUnknownFormat(shown, first, n);
        const StreamKind kind = *format == Format::Velm ? StreamKind::TheFormat : StreamKind::OtherImage;
        return StreamJudgement{streamCopyLimit(kind), kindText(*format), false};
    };
}

}  // namespace velm::convert
