#include "tool.h"

#include <iostream>

namespace velm::tool {

using namespace velm::convert;
using namespace velm::raster;
using raster::ReadOptions;  // the readers', not the host's of a decode

void reportError(const std::string& message) { std::cerr << "velm: " << message << "\n"; }

namespace {
std::string commandName;
}

void setCommandName(const std::string& command) { commandName = command; }

void usageError(std::ostream& out, const std::string& command, const std::string& message) {
    if (command.empty()) {
        out << "velm: " << message << "\n(velm --help lists the commands and options)\n";
        return;
    }
    out << "velm " << command << ": " << message << "\n(velm " << command << " --help, or velm help " << command
        << ", for its options)\n";
}

void reportUsage(const std::string& message) { usageError(std::cerr, commandName, message); }

void reportWarning(const std::string& message) { std::cerr << "velm: warning: " << message << "\n"; }

std::string errorText(const std::exception& e) {
    const auto* error = dynamic_cast<const Error*>(&e);
    if (!error) return e.what();
    return error->file().empty() ? causeText(*error) : error->file() + ": " + causeText(*error);
}

std::string reportFileError(const std::string& name, const std::exception& e) {
    const auto* error = dynamic_cast<const Error*>(&e);
    const std::string cause = error ? causeText(*error) : e.what();
    // Named as the user named it, not as its copy of standard input.
    reportError((name == "-" ? std::string("standard input") : name) + ": " + cause);
    return cause;
}

}  // namespace velm::tool
