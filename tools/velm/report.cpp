#include "tool.h"

#include <iostream>

namespace velm::tool {

void reportError(const std::string& message) { std::cerr << "velm: " << message << "\n"; }

void reportWarning(const std::string& message) { std::cerr << "velm: warning: " << message << "\n"; }

}  // namespace velm::tool
