/*
 * Words the tool's messages and adds to some library errors the command-line option that deals
 * with them. errorText and reportFileError both take an Error's cause from toolCause, so a hint
 * reads the same in either. reportUsage names the command last given to setCommandName; until one
 * is set, usageError falls back to the general help line.
 */
#include "tool.h"

#include <iostream>

namespace velm::tool {

using namespace velm::convert;
using namespace velm::raster;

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

// The hint hangs on the error code alone; a code without a case keeps causeText's wording.
std::string toolCause(const Error& e) {
    const std::string cause = causeText(e);
    switch (e.code()) {
    case ERROR_PIXEL_LIMIT: return cause + " (--max-pixels N lifts it, 0 for none)";
    case ERROR_NOT_BILEVEL: return cause + "; convert it with --threshold";
    case ERROR_NO_SUCH_PAGE: return cause + "; --page counts from 0";
    case ERROR_STREAM_TOO_LONG: return cause + " (--stdin-limit raises it)";
    default: return cause;
    }
}

// An Error with no file gives the bare cause, with no stray colon in front.
std::string errorText(const std::exception& e) {
    const auto* error = dynamic_cast<const Error*>(&e);
    if (!error) return e.what();
    return error->file().empty() ? toolCause(*error) : error->file() + ": " + toolCause(*error);
}

std::string reportFileError(const std::string& name, const std::exception& e) {
    const auto* error = dynamic_cast<const Error*>(&e);
    const std::string cause = error ? toolCause(*error) : e.what();
    // Named as the user named it, not as its copy of standard input.
    reportError((name == "-" ? std::string("standard input") : name) + ": " + cause);
    // The caller gets the cause without the name, though the printed line has both.
    return cause;
}

}  // namespace velm::tool
