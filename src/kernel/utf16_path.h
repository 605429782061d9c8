// File names reach the kernel as null-terminated UTF-16; the file system
// wants its own encoding (UTF-8 here).
#pragma once

#include "velm/platform.h"

#include <optional>
#include <string>

namespace velm::kernel {

// The system's bytes for the name: UTF-8, with each lone low surrogate
// U+DC80..U+DCFF standing for the byte 0x80..0xFF of a name that is not
// UTF-8. Nothing when the name is null, empty or holds any other unpaired
// surrogate.
std::optional<std::string> utf16ToUtf8(const VelmChar16* name);

}  // namespace velm::kernel
