// Our codec as a host uses it: save and load through the module's exports,
// rows from and to memory, the file through the stand-in kernel.
#pragma once

#include "peers.h"

#include <string>

namespace velm::bench {

// Saves to path.
void velmSave(const Bitmap& img, const std::string& path);
// Describes and loads path into packed rows.
Bitmap velmLoad(const std::string& path);

}  // namespace velm::bench
