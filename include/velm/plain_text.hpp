// Text for a terminal: a message naming files that may hold any bytes.
#pragma once

#include "velm/host.hpp"

#include <string>
#include <string_view>

namespace velm {

// `text` with every run of control characters (C0, DEL, and C1 whether
// UTF-8 encoded or a stray byte) written as a shell's $'...' quoting writes
// it, as coreutils quotes a file name: "a\033]0;x\a.pbm" becomes
// "a$'\033']0;x$'\a'.pbm", so that no name in a message can move the
// cursor, set a window title or clear the screen. Other text (UTF-8, or bytes that are
// not, as file names may hold) is left as it is. Every plain message a
// front end prints goes through this; JSON escapes of its own.
VELM_HOST_API std::string quoteControls(std::string_view text);

}  // namespace velm
