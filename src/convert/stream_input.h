// What the conversion reads a stream input for, as the host's one reader
// of such inputs (bridge/stream_input.hpp) is told it: which format it
// must be, or which its first bytes say, and so how much of it to keep.
#pragma once

#include "raster.hpp"
#include "stream_input.hpp"

#include <optional>
#include <string>

namespace velm::convert {

// What a command reads an input for.
struct InputNeeds {
    // The format it reads the input as, where it takes only one (the
    // format itself for check, info and decode) or the user named one;
    // else the input's first bytes say, or its name's extension.
    std::optional<raster::Format> format;
    // A description: the header, and the size of the whole.
    bool headerOnly = false;
};

// The judge of a stream NAME (shown as `shown`) read for `needs`: junk, an
// image of no format read, or anything but the format where only the format
// is read, is refused from its first bytes; the rest is kept to its kind's
// limit (velm::streamCopyLimit).
StreamJudge judgeFor(const InputNeeds& needs, const std::string& name, const std::string& shown);

}  // namespace velm::convert
