#include "file_report.h"

#include <cstdio>
#include <iostream>

namespace velm::tool {

using namespace velm::convert;
using namespace velm::raster;

namespace {

using nlohmann::json;

// Nothing was coded when there are no pixels or no more than the stream's
// closing bytes: no ratio means anything then.
bool hasRatio(const ImageDescription& d) { return d.packedSize() > 0 && d.streamSize >= 3; }

// Text with every byte that is not UTF-8 replaced by U+FFFD, as the library
// itself writes such a string.
std::string validText(const std::string& s) {
    return json::parse(json(s).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
}

}  // namespace

Json fileJson(const std::string& name) {
    Json o;
    const std::string shown = validText(name);
    o["file"] = shown;
    if (shown != name) {
        Json bytes = Json::array();
        for (unsigned char c : name) bytes.push_back(int(c));
        o["fileNameBytes"] = bytes;
    }
    return o;
}

const char* orientationName(const ImageDescription& d) { return d.orientation == 1 ? "top-down" : "other"; }

std::string ratioText(const ImageDescription& d) {
    if (!hasRatio(d)) return "n/a";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", double(d.packedSize()) / double(d.streamSize));
    return buf;
}

void addDescription(Json& o, const ImageDescription& d) {
    o["width"] = d.width;
    o["height"] = d.height;
    o["header"] = d.headerKind == HeaderKind::Long ? "long" : "short";
    o["bitsPerPixel"] = d.bitsPerPixel;
    o["xResolution"] = d.xResolution;
    o["yResolution"] = d.yResolution;
    o["orientation"] = d.orientation;
    o["orientationName"] = orientationName(d);
    o["colours"] = {colour::colourText(d.colours[0]), colour::colourText(d.colours[1])};
    o["fileBytes"] = d.fileSize;
    o["streamBytes"] = d.streamSize;
    o["packedBytes"] = d.packedSize();
    // The ratio as the text shows it, to one decimal.
    if (hasRatio(d)) o["ratio"] = std::stod(ratioText(d));
    else o["ratio"] = nullptr;
}

void addFailure(Json& o, const std::exception& e) {
    const auto* error = dynamic_cast<const Error*>(&e);
    o["error"] = error ? toolCause(*error) : std::string(e.what());
    o["code"] = Error::codeName(error ? error->code() : VELM_ERR_READ_FAILED);
}

void printJson(const std::vector<Json>& objects) {
    std::cout << "[";
    for (size_t i = 0; i < objects.size(); ++i)
        std::cout << (i ? ",\n " : "") << objects[i].dump(-1, ' ', false, json::error_handler_t::replace);
    std::cout << "]\n";
}

}  // namespace velm::tool
