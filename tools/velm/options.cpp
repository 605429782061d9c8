// Options that several commands share.
#include "commands.h"

#include "velm/write_ranges.h"

#include <algorithm>

namespace velm::tool {

using namespace velm::convert;
using namespace velm::raster;
using raster::ReadOptions;  // the readers', not the host's of a decode

void addMaxPixels(CLI::App* cmd, uint64_t& maxPixels) {
    cmd->add_option("--max-pixels", maxPixels,
                    "refuse images that declare more pixels than N (default " + std::to_string(DEFAULT_MAX_PIXELS) +
                        ", twice an A0 page at 600 dpi; 0 for no limit)");
}

void addInFormat(CLI::App* cmd, std::string& inFormat, bool velm) {
    cmd->add_option("--in-format", inFormat,
                    std::string("input format: ") + (velm ? "velm, " : "") +
                        "pbm (any netpbm file: PBM, PGM, PPM, PAM), png, tiff or pdf; default: by content, then "
                        "extension");
}

void addThreshold(CLI::App* cmd, std::optional<int>& threshold) {
    cmd->add_option("--threshold", threshold,
                    "for an image of more than two colours: a pixel whose luminance (Rec. 601, (299 R + 587 G + 114 B) / 1000, "
                    "0-255, after any alpha is laid on white) is below T becomes ink")
        ->check(CLI::Range(0, 255));
}

void addEncodeOptions(CLI::App* cmd, EncodeArgs& a) {
    EncodeSettings& s = a.settings;
    addInFormat(cmd, a.inFormat, false);
    addThreshold(cmd, s.read.threshold);
    cmd->add_option("--page", s.read.page, "page of a TIFF or PDF to take, counted from 0 (default: the first, "
                                           "saying so when there are more)")
        ->check(CLI::Range(int64_t(0), int64_t(UINT32_MAX)));
    cmd->add_flag("--lenient", s.read.lenient,
                  "on a read error in a PBM, PNG or TIFF (and, in convert, on a damaged stream of the format), "
                  "keep the rows read before it, leave the rest blank and warn");
    cmd->add_option("--resolution", a.resolution, "resolution in dpi, both directions (default: the input's, else 200)")
        ->check(CLI::Range(VELM_MIN_RESOLUTION, VELM_MAX_RESOLUTION));
    cmd->add_option("--xres", s.xResolution, "horizontal resolution in dpi")->check(CLI::Range(VELM_MIN_RESOLUTION, VELM_MAX_RESOLUTION));
    cmd->add_option("--yres", s.yResolution, "vertical resolution in dpi")->check(CLI::Range(VELM_MIN_RESOLUTION, VELM_MAX_RESOLUTION));
    cmd->add_option("--orientation", s.orientation,
                    "orientation to store: 1 top-down, 2 to 8 (TIFF's codes) are stored as other")
        ->check(CLI::Range(VELM_MIN_ORIENTATION, VELM_MAX_ORIENTATION));
    cmd->add_option("--colour0", a.colour0, "colour of bit value 0: #rgb, #rrggbb, white or black");
    cmd->add_option("--colour1", a.colour1, "colour of bit value 1: #rgb, #rrggbb, white or black");
    addMaxPixels(cmd, a.maxPixels);
}

bool finishEncodeOptions(CLI::App* cmd, EncodeArgs& a) {
    EncodeSettings& s = a.settings;
    s.read.pageGiven = cmd->count("--page") > 0;
    s.read.maxPixels = a.maxPixels;
    if (!a.inFormat.empty()) {
        s.inFormat = formatFromName(a.inFormat);
        if (!s.inFormat) { reportError("unknown input format: " + a.inFormat); return false; }
    }
    if (a.resolution) {
        if (!s.xResolution) s.xResolution = a.resolution;
        if (!s.yResolution) s.yResolution = a.resolution;
    }
    for (auto [text, out] : {std::pair{&a.colour0, &s.colour0}, std::pair{&a.colour1, &s.colour1}}) {
        if (text->empty()) continue;
        *out = colour::parseColour(*text);
        if (!*out) { reportError("not a colour: " + *text); return false; }
    }
    return true;
}

bool standardInputOnce(const std::vector<std::string>& files) {
    if (std::count(files.begin(), files.end(), "-") <= 1) return true;
    reportError("standard input ('-') can be read only once");
    return false;
}

}  // namespace velm::tool
