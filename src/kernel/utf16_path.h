// File names reach the kernel as null-terminated UTF-16; the file system
// wants its own encoding (UTF-8 here).
#pragma once

#include "velm/platform.h"

#include <optional>
#include <string>

namespace velm::kernel {

// UTF-8 for the name, or nothing when it is null, empty or not valid UTF-16
// (an unpaired surrogate).
std::optional<std::string> utf16ToUtf8(const VelmChar16* name);

}  // namespace velm::kernel
