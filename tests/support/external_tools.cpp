/*
 * Looks programs up on PATH through the shell and turns the missing ones into one failure message
 * with an install command. The package names come from a table in the source tree, read afresh on
 * each haveTools call.
 */
#include "external_tools.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace velm::test {

namespace {

std::map<std::string, std::string> packages() {
    std::map<std::string, std::string> found;
    // If the table cannot be opened the loop reads nothing and the map stays empty; haveTools then
    // still reports missing programs, without package names.
    std::ifstream in(std::string(VELM_SOURCE_DIR) + "/tests/support/external_tools.tsv");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string program, package;
        // A line with fewer than two fields is skipped, and a later line for the same program
        // replaces the earlier one.
        if (fields >> program >> package) found[program] = package;
    }
    return found;
}

}  // namespace

bool onPath(const std::string& program) {
    return std::system(("command -v '" + program + "' >/dev/null 2>&1").c_str()) == 0;
}

::testing::AssertionResult haveTools(std::initializer_list<const char*> programs) {
    const auto known = packages();
    std::string missing;
    // A set, so a package that supplies several missing programs is listed once.
    std::set<std::string> install;
    for (const char* p : programs) {
        if (onPath(p)) continue;
        missing += (missing.empty() ? "" : ", ") + std::string(p);
        const auto at = known.find(p);
        install.insert(at == known.end() ? std::string("(the package of ") + p + ": add it to external_tools.tsv)"
                                         : at->second);
    }
    if (missing.empty()) return ::testing::AssertionSuccess();
    std::string line;
    for (const auto& i : install) line += " " + i;
    return ::testing::AssertionFailure() << "missing " << missing << "; install it: apt-get install" << line;
}

}  // namespace velm::test
