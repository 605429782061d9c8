// A table of shell cases: each a script, the status it must end with and
// what standard error must (and must not) hold.
#pragma once

#include "shell_run.h"

#include <functional>
#include <string>
#include <vector>

namespace velm::test {

struct ShellCase {
    std::string what;
    std::string script;       // a passing case ends in "echo ok"
    int status;
    std::string err;          // found in stderr ("" for anything)
    std::string notErr = {};  // never in stderr ("" for no such check)
};

// Runs every case through `sh`, each failure named by its case.
void runCases(const std::function<Outcome(const std::string&)>& sh, const std::vector<ShellCase>& cases);

}  // namespace velm::test
