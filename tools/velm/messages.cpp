// The tool's own messages on standard error (errors, usage errors,
// warnings) and the exit status a failure gives; what info and check print
// of a file is file_report.cpp's.
#include "tool.h"
#include "velm/plain_text.hpp"

#include <iostream>
#include <new>

namespace velm::tool {

using namespace velm::convert;
using namespace velm::raster;

namespace {
// One write a line, so that lines of workers never interleave.
void line(std::ostream& out, const std::string& text) { out << text + "\n" << std::flush; }
}  // namespace

void reportError(const std::string& message) { line(std::cerr, "velm: " + quoteControls(message)); }

namespace {
std::string commandName;
}

void setCommandName(const std::string& command) { commandName = command; }

void usageError(std::ostream& out, const std::string& command, const std::string& message) {
    if (command.empty()) {
        line(out, "velm: " + quoteControls(message) + "\n(velm --help lists the commands and options)");
        return;
    }
    line(out, "velm " + command + ": " + quoteControls(message) + "\n(velm " + command + " --help, or velm help " + command +
                  ", for its options)");
}

void reportUsage(const std::string& message) { usageError(std::cerr, commandName, message); }

void reportWarning(const std::string& message) { line(std::cerr, "velm: warning: " + quoteControls(message)); }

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

std::string errorText(const std::exception& e) {
    const auto* error = dynamic_cast<const Error*>(&e);
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "out of memory";
    if (!error) return e.what();
    return error->file().empty() ? toolCause(*error) : error->file() + ": " + toolCause(*error);
}

int reportFailure(const std::exception& e) {
    if (dynamic_cast<const UsageError*>(&e)) {
        reportUsage(e.what());
        return EXIT_USAGE;
    }
    reportError(errorText(e));
    const auto* error = dynamic_cast<const Error*>(&e);
    return error && error->code() == VELM_ERR_INVALID_ARGUMENT ? EXIT_USAGE : EXIT_FAILED;
}

std::string reportFileError(const std::string& name, const std::exception& e) {
    const auto* error = dynamic_cast<const Error*>(&e);
    const std::string cause = error ? toolCause(*error) : e.what();
    // Named as the user named it, not as its copy of standard input.
    reportError((name == "-" ? std::string("standard input") : name) + ": " + cause);
    return cause;
}

}  // namespace velm::tool
