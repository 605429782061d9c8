// Running a shell command from a test, with what it printed and its status.
#pragma once

#include <string>

namespace velm::test {

struct Outcome {
    int status;  // the exit status, or 128 + the signal as a shell reports it
    std::string out, err;
};

// Runs `command` with sh in `dir`, standard input from `stdinFile` when given.
Outcome runIn(const std::string& dir, const std::string& command, const std::string& stdinFile = "");
// A whole file as bytes (empty when it cannot be read).
std::string slurp(const std::string& path);

// A bash script in a test's folder, as a user would type it: `prelude`
// (variables such as the tool's $VELM, options, helpers) before each
// script, and `launcher` (a timeout, say) before bash.
struct Bash {
    std::string dir;
    std::string prelude;
    std::string launcher = {};

    Outcome operator()(const std::string& script) const;
};

// Bash that defines `waitfor CONDITION`: it evaluates the condition every
// 10 ms until it holds (status 0), for at most 20 s (status 1).
extern const char* const kWaitFor;

}  // namespace velm::test
