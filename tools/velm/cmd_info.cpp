#include "commands.h"

#include <cstdio>
#include <iostream>
#include <sstream>

namespace velm::tool {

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
                  << ",\"orientation\":" << d.orientation << ",\"orientationName\":\"" << orientationName(d) << "\",\"colours\":[\"" << colourText(d.colours[0]) << "\",\""
                  << colourText(d.colours[1]) << "\"],\"fileBytes\":" << d.fileSize << ",\"streamBytes\":" << d.streamSize
                  << ",\"packedBytes\":" << d.packedSize() << ",\"ratio\":" << (hasRatio(d) ? ratio(d) : "null") << "}";
                objects.push_back(o.str());
            } else {
                std::cout << name << ": " << d.width << "x" << d.height << ", " << kind << " header, " << d.bitsPerPixel
                          << " bpp, " << d.xResolution << "x" << d.yResolution << " dpi, orientation " << orientationName(d)
                          << ", colours " << colourText(d.colours[0]) << "/" << colourText(d.colours[1]) << ", "
                          << d.fileSize << " bytes (stream " << d.streamSize << "), ratio " << (hasRatio(d) ? ratio(d) + ":1" : "n/a") << "\n";
            }
        } catch (const Error& e) {
            // Named as the user named it, not as its copy of standard input.
            reportError((name == "-" ? std::string("standard input") : name) + ": " + causeText(e));
            status = EXIT_FAILED;
        } catch (const std::exception& e) {
            reportError(e.what());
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

int runCheck(const Filter& filter, const std::vector<std::string>& files) {
    int status = EXIT_OK;
    for (const std::string& name : files) {
        try {
            InputFile in(name);
            // A full decode through the loaded module, under a decode's
            // pixel limit; it names what it finds as a decode does.
            const CheckReport r = filter.check(in.path());
            const ImageDescription& d = r.description;
            if (!r.finding) {
                std::cout << name << ": ok, " << d.height << " rows, " << d.streamSize << " stream bytes\n";
            } else {
                std::cout << name << ": damaged: " << causeText(*r.finding) << "\n";
                status = EXIT_FAILED;
            }
        } catch (const Error& e) {
            // Named as the user named it, not as its copy of standard input.
            reportError((name == "-" ? std::string("standard input") : name) + ": " + causeText(e));
            status = EXIT_FAILED;
        } catch (const std::exception& e) {
            reportError(e.what());
            status = EXIT_FAILED;
        }
    }
    return status;
}

}  // namespace velm::tool
