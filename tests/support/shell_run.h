// Running a shell command from a test, with what it printed and its status.
#pragma once

#include <string>

namespace velm::test {

struct Outcome {
    int status;  // the exit status; -1 when the shell ended by a signal
    std::string out, err;
};

// Runs `command` with sh in `dir`, standard input from `stdinFile` when given.
Outcome runIn(const std::string& dir, const std::string& command, const std::string& stdinFile = "");
// A whole file as bytes (empty when it cannot be read).
std::string slurp(const std::string& path);

}  // namespace velm::test
