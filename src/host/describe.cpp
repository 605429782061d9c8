// describe: what the module's info query says, and what the header holds,
// read by the same description of the layout that the module reads it by.
#include "header_layout.h"
#include "host_internal.h"
#include "velm/kernel.h"
#include "velm/kernel_outputs.h"
#include "velm/memory_files.h"
#include "bridge/stream_input.hpp"

#include <filesystem>

namespace velm {

namespace host {

namespace {

// Builds an image's description from two sources, the module's info query and the header bytes,
// both read through one open file. describeFile holds the module's answer back until the header is
// judged, so that a damaged header is reported with its own cause and a foreign file as not
// recognised. Only then are the fields filled in and the sizes derived. checkPixelLimit stands
// apart: decode calls it on the described size before the load.
[[noreturn]] void badHeader(const std::string& path, const std::string& cause) {
    throw Error(ERROR_BAD_HEADER, path, cause);
}

}  // namespace

ImageDescription describeFile(const Exports& exports, const std::string& path, const std::string& shown,
                              ImageInfo& info, std::optional<uint64_t> knownSize) {
    // The kernel refuses a folder (which some systems open for reading, so
    // that the info query would take it for another format), and keeps the
    // system's cause of the failure.
    const std::u16string name = host::utf16Name(path);
    const int32_t file = velmKernelOpen(name.c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
    if (file == -1) throw Error::ofSystem(FLT_OPEN_FAILED, shown, velmKernelThreadOpenCause());

    info = ImageInfo{};
    InfoRequest request{file, &info};
    const int32_t recognised = exports.info(&request);
    uint8_t h[header::LONG_LAYOUT.size] = {};
    velmKernelSeek(file, 0, 0, KERNEL_SEEK_SET);
    const int32_t got = velmKernelRead(file, h, sizeof h);
    velmKernelClose(file);
    std::error_code ec;
    uint64_t fileSize = 0;
    if (knownSize) {
        fileSize = *knownSize;
    } else if (isMemoryName(path)) {
        // A memory file is known only to the kernel.
        if (velmKernelMemoryFileContents(path.c_str(), nullptr, &fileSize) != 1) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    } else {
        fileSize = std::filesystem::file_size(path, ec);
    }

    // The magic decides, as in the module: a file that has one and ends
    // inside the header is a damaged file of the format, not another kind.
    const header::HeaderReading reading = header::readHeader(h, got > 0 ? uint64_t(got) : 0, ec ? 0 : fileSize);
    if (reading.verdict == header::HEADER_NOT_RECOGNISED || (recognised != FLT_SUCCESS && reading.verdict == header::HEADER_OK))
        throw Error(FLT_NOT_RECOGNISED, shown, "not a file of this format");
    switch (reading.verdict) {
    case header::HEADER_CUT:
        badHeader(shown, "header cut short: " + std::to_string(ec ? 0 : fileSize) + " of " +
                            std::to_string(reading.layout->size) + " bytes");
    case header::HEADER_SIZE_TOO_SMALL:
        badHeader(shown, "header size field " + std::to_string(reading.sizeField) + " is below the " +
                            std::to_string(header::LONG_HEADER_SIZE_FIELD) + " bytes its fields take");
    case header::HEADER_SIZE_PAST_END:
        badHeader(shown, "header size field " + std::to_string(reading.sizeField) +
                            " puts the coded data past the end of the file (" + std::to_string(fileSize) + " bytes)");
    default: break;
    }

    ImageDescription d;
    d.path = shown;
    host::copyHeaderFacts(info, d);
    d.imageSize = (uint64_t(info.sizeHigh) << 32) | info.sizeLow;
    d.headerKind = reading.layout == &header::LONG_LAYOUT ? HeaderKind::Long : HeaderKind::Short;
    for (int e = 0; e < 2; ++e) {
        const uint8_t* entry = h + reading.layout->fields[e == 0 ? header::FIELD_COLOUR_0 : header::FIELD_COLOUR_1].offset;
        d.colours[e] = Colour{entry[0], entry[1], entry[2]};
    }
    d.fileSize = fileSize;
    d.streamSize = fileSize - reading.headerBytes;
    return d;
}

}  // namespace host

ImageDescription Filter::describe(const std::string& path) const {
    ImageInfo info;
    if (!host::isStreamName(path)) return host::describeFile(module_->exports, path, path, info);
    // A pipe by name is read once: its header kept, the rest counted.
    const StreamCopy copy(path, path, [&](const uint8_t* first, size_t n) {
        return judgeTheFormat(first, n, path, true);
    });
    return host::describeFile(module_->exports, copy.path(), path, info, copy.size());
}

ImageDescription Filter::describe(const std::string& path, uint64_t fileSize) const {
    ImageInfo info;
    return host::describeFile(module_->exports, path, path, info, fileSize);
}

void checkPixelLimit(const std::string& path, uint32_t width, uint32_t height, uint64_t limit) {
    const uint64_t pixels = declaredPixels(width, height);
    // A limit of 0 turns the check off, and a count equal to the limit passes: 5000 pixels pass a
    // limit of 5000 but not 4999.
    if (limit != 0 && pixels > limit)
        throw Error(ERROR_PIXEL_LIMIT, path,
                    "declares " + std::to_string(width) + "x" + std::to_string(height) + " pixels (" +
                        std::to_string(pixels) + "), more than the limit of " + std::to_string(limit));
}

}  // namespace velm
