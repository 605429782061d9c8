// What the tool's commands share besides the conversions themselves.
// Every plain line it prints goes through velm::quoteControls, so that no
// file name can drive the terminal; JSON escapes of its own.
#pragma once

#include "convert.hpp"
#include "velm/plain_text.hpp"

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
// The cause of a failure as the tool tells it: the library's words (cause
// and row), and the option that helps where the code says one does (the
// pixel limit, a third colour, a page past the file's).
std::string toolCause(const Error& e);
// A failure as the tool reports it: "FILE: " and its toolCause.
std::string errorText(const std::exception& e);
// Reports what ended a command and returns the exit status, the one
// mapping of failures to it: a refusal of the request (UsageError, as
// reportUsage says it) or of an argument once a file is seen
// (VELM_ERR_INVALID_ARGUMENT, "velm: FILE: cause") is EXIT_USAGE, anything
// else EXIT_FAILED.
int reportFailure(const std::exception& e);
// Reports the failure of the file the user named NAME ("-": standard input)
// as "velm: NAME: cause"; returns the cause.
std::string reportFileError(const std::string& name, const std::exception& e);

}  // namespace velm::tool
