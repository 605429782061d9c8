// What the host library's files share.
#pragma once

#include "velm/filter.h"
#include "velm/host.hpp"
#include "testing/host_seams.h"

#include <optional>
#include <string>

namespace velm::host {

struct Exports {
    int32_t (*info)(InfoRequest*);
    int32_t (*load)(LoadRequest*);
    int32_t (*save)(SaveRequest*);
    int32_t (VELM_STDCALL* hook)(void);
};

// The facts of a file's header that the module's ImageInfo, the host's
// ImageDescription and the C interface's VelmInfo all hold, by the same
// names: copied from one record to the next in this one place.
template <class From, class To>
void copyHeaderFacts(const From& from, To& to) {
    to.width = from.width;
    to.height = from.height;
    to.bitsPerPixel = from.bitsPerPixel;
    to.xResolution = from.xResolution;
    to.yResolution = from.yResolution;
    to.orientation = from.orientation;
}

// fltInfo on the file `path`, and what its header holds besides; errors
// and the description name `shown`, the name the caller gave (a stream's,
// where `path` is its copy). A file whose size is known otherwise
// (`knownSize`) is taken to be that long: the start of a stream, the rest
// of it counted and not kept.
ImageDescription describeFile(const Exports& exports, const std::string& path, const std::string& shown,
                              ImageInfo& info, std::optional<uint64_t> knownSize = std::nullopt);

// The module's save into the file `name` (a temporary, a memory file or the
// target itself), rows from `source`; failures throw velm::Error naming
// `path`, the file the user asked for.
void saveTo(const Exports& exports, const std::string& name, const std::string& path, uint32_t width,
            uint32_t height, const WriteOptions& options, const RowSource& source);

std::u16string utf16Name(const std::string& path);
// Whether the name is one of the kernel's memory files.
bool isMemoryName(const std::string& path);
// Whether a name given to the library is a pipe, a FIFO or another input
// read only once (StreamCopy); "-" is a file of that name here, standard
// input only to the tool.
bool isStreamName(const std::string& path);
using velm::openFailureCause;

}  // namespace velm::host

namespace velm {

// The finding of bytes behind the stream's end, with their count, in the
// words a check reports it in (ERROR_TRAILING_BYTES), for a description
// whose trailingByteCount a check or an exact read counted.
Error trailingBytesFinding(const ImageDescription& d);

struct Filter::Module {
    void* handle = nullptr;
    std::string path;
    host::Exports exports{};
    ~Module();
};

}  // namespace velm
