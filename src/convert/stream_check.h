// Full decode of a file's stream with the codec's own diagnostics: a header
// field a bilevel file cannot have, where the data ends early, where
// positions show a stream the encoder never makes, and whether the stream's
// length and trailing bits are what its encoder leaves. The same checks the
// module makes when it loads, named.
#pragma once

#include "velm/host.hpp"

#include <optional>
#include <string>

namespace velm::tool {

struct StreamReport {
    std::string problem;            // empty when the stream is clean
    std::optional<uint32_t> row;    // where it showed
    bool afterRow = false;          // the problem lies behind that row, at the end of the stream
    uint32_t rowsDecoded = 0;
    uint64_t expectedBytes = 0;     // the stream length its symbols call for
    bool trailingOnly = false;      // a complete, consistent stream with bytes behind it
};

StreamReport checkStream(const ImageDescription& d);

}  // namespace velm::tool
