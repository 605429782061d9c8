#include "tool.h"

#include <iostream>

namespace velm::tool {

void reportError(const std::string& message) { std::cerr << "velm: " << message << "\n"; }

void reportWarning(const std::string& message) { std::cerr << "velm: warning: " << message << "\n"; }

std::string errorText(const std::exception& e) {
    const auto* error = dynamic_cast<const Error*>(&e);
    if (!error) return e.what();
    return error->file().empty() ? causeText(*error) : error->file() + ": " + causeText(*error);
}

}  // namespace velm::tool
