// info: describe files of the format, as text or JSON.
#include "commands.h"

#include <cstdio>
#include <iostream>
#include <sstream>

namespace velm::tool {

using namespace velm::convert;
using namespace velm::raster;
using raster::ReadOptions;  // the readers', not the host's of a decode

namespace {

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out += '\\', out += char(c);
        else if (c < 0x20) { char buf[8]; std::snprintf(buf, sizeof buf, "\\u%04x", c); out += buf; }
        else out += char(c);
    }
    return out + "\"";
}

// Nothing was coded when there are no pixels or no more than the stream's
// closing bytes: no ratio means anything then.
bool hasRatio(const ImageDescription& d) { return d.packedSize() > 0 && d.streamSize >= 3; }

// The file keeps only whether rows run top-down; any other code reads back
// as "other".
const char* orientationName(const ImageDescription& d) { return d.orientation == 1 ? "top-down" : "other"; }

std::string ratio(const ImageDescription& d) {
    if (!hasRatio(d)) return "n/a";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", double(d.packedSize()) / double(d.streamSize));
    return buf;
}

}  // namespace

namespace {

int runInfo(const Filter& filter, const std::vector<std::string>& files, bool json) {
    int status = EXIT_OK;
    std::vector<std::string> objects;
    for (const std::string& name : files) {
        try {
            InputFile in(name);
            ImageDescription d = filter.describe(in.path());
            d.path = name;
            const char* kind = d.headerKind == HeaderKind::Long ? "long" : "short";
            if (json) {
                std::ostringstream o;
                o << "{\"file\":" << jsonString(name) << ",\"width\":" << d.width << ",\"height\":" << d.height
                  << ",\"header\":\"" << kind << "\",\"bitsPerPixel\":" << d.bitsPerPixel
                  << ",\"xResolution\":" << d.xResolution << ",\"yResolution\":" << d.yResolution
                  << ",\"orientation\":" << d.orientation << ",\"orientationName\":\"" << orientationName(d) << "\",\"colours\":[\"" << colour::colourText(d.colours[0]) << "\",\""
                  << colour::colourText(d.colours[1]) << "\"],\"fileBytes\":" << d.fileSize << ",\"streamBytes\":" << d.streamSize
                  << ",\"packedBytes\":" << d.packedSize() << ",\"ratio\":" << (hasRatio(d) ? ratio(d) : "null") << "}";
                objects.push_back(o.str());
            } else {
                std::cout << name << ": " << d.width << "x" << d.height << ", " << kind << " header, " << d.bitsPerPixel
                          << " bpp, " << d.xResolution << "x" << d.yResolution << " dpi, orientation " << orientationName(d)
                          << ", colours " << colour::colourText(d.colours[0]) << "/" << colour::colourText(d.colours[1]) << ", "
                          << d.fileSize << " bytes (stream " << d.streamSize << "), ratio " << (hasRatio(d) ? ratio(d) + ":1" : "n/a") << "\n";
            }
        } catch (const std::exception& e) {
            const std::string cause = reportFileError(name, e);
            const auto* error = dynamic_cast<const Error*>(&e);
            // A script sees every file it asked about, those that failed with why.
            if (json)
                objects.push_back("{\"file\":" + jsonString(name) + ",\"error\":" + jsonString(cause) +
                                  ",\"code\":" + jsonString(Error::codeName(error ? error->code() : FLT_READ_FAILED)) +
                                  "}");
            status = EXIT_FAILED;
        }
    }
    if (json) {
        std::cout << "[";
        for (size_t i = 0; i < objects.size(); ++i) std::cout << (i ? ",\n " : "") << objects[i];
        std::cout << "]\n";
    }
    return status;
}

}  // namespace

Command addInfo(CLI::App& velm) {
    struct Args {
        std::vector<std::string> files;
        bool json = false;
        uint64_t maxPixels = DEFAULT_MAX_PIXELS;
    };
    auto a = std::make_shared<Args>();
    CLI::App* cmd = velm.add_subcommand("info", "describe files: size, header, resolution, colours, compression");
    cmd->add_option("FILE", a->files, "files of the format ('-' for standard input)")->required();
    cmd->add_flag("--json", a->json, "one JSON array for scripts");
    addMaxPixels(cmd, a->maxPixels);
    return {cmd, [a](Filter& filter) {
                if (!standardInputOnce(a->files)) return EXIT_USAGE;
                filter.setMaxPixels(a->maxPixels);
                return runInfo(filter, a->files, a->json);
            }};
}

}  // namespace velm::tool
