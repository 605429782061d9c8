// describe: what the module's info query says, and what the header holds.
#include "host_internal.h"
#include "velm/kernel.h"

#include <filesystem>

namespace velm {

namespace host {

ImageDescription describeFile(const Exports& exports, const std::string& path, ImageInfo& info) {
    const std::u16string name = host::utf16Name(path);
    const int32_t file = kernelOpen(name.c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
    if (file == -1) throw Error(FLT_OPEN_FAILED, path, host::openFailureCause(path, false));

    info = ImageInfo{};
    InfoRequest request{file, &info};
    const int32_t recognised = exports.info(&request);
    uint8_t h[44] = {};
    int32_t got = 0;
    if (recognised == FLT_SUCCESS) {
        kernelSeek(file, 0, 0, KERNEL_SEEK_SET);
        got = kernelRead(file, h, sizeof h);
    }
    kernelClose(file);
    if (recognised != FLT_SUCCESS) throw Error(FLT_NOT_RECOGNISED, path, "not a file of this format");

    ImageDescription d;
    d.path = path;
    d.width = info.width;
    d.height = info.height;
    d.bitsPerPixel = info.bitsPerPixel;
    d.xResolution = info.xResolution;
    d.yResolution = info.yResolution;
    d.orientation = info.orientation;
    d.imageSize = (uint64_t(info.sizeHigh) << 32) | info.sizeLow;
    d.headerKind = h[3] == 'a' ? HeaderKind::Long : HeaderKind::Short;
    const uint32_t headerSize = d.headerKind == HeaderKind::Long ? 44 : 28;
    const uint8_t* entries = h + (d.headerKind == HeaderKind::Long ? 36 : 20);
    if (got >= static_cast<int32_t>(headerSize))
        for (int e = 0; e < 2; ++e) d.colours[e] = Colour{entries[4 * e], entries[4 * e + 1], entries[4 * e + 2]};
    std::error_code ec;
    d.fileSize = std::filesystem::file_size(path, ec);
    d.streamSize = d.fileSize > headerSize ? d.fileSize - headerSize : 0;
    return d;
}

}  // namespace host

ImageDescription Filter::describe(const std::string& path) const {
    ImageInfo info;
    return host::describeFile(module_->exports, path, info);
}

}  // namespace velm
