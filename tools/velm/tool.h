// What the tool's commands share besides the conversions themselves.
#pragma once

#include "conversion.h"

#include <ostream>
#include <string>

namespace velm::tool {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// Prints "velm: FILE: cause" (or "velm: cause") on stderr.
void reportError(const std::string& message);
// The command being run ("encode"), for reportUsage().
void setCommandName(const std::string& command);
// A usage error: "velm COMMAND: message" on stderr, then where the
// command's help is ("velm COMMAND --help").
void reportUsage(const std::string& message);
void usageError(std::ostream& out, const std::string& command, const std::string& message);
// Prints "velm: warning: message" on stderr.
void reportWarning(const std::string& message);
// A failure as the tool reports it: "FILE: cause at row N", with the
// option that lifts the pixel limit when that is what stopped it.
std::string errorText(const std::exception& e);
// Reports the failure of the file the user named NAME ("-": standard input)
// as "velm: NAME: cause"; returns the cause.
std::string reportFileError(const std::string& name, const std::exception& e);

}  // namespace velm::tool
