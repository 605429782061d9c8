/*
 * Lets a test run one shell command in a folder and see all it did: the command's two output
 * streams go to hidden files there, which are read back whole and then removed.
 */
#include "shell_run.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

namespace velm::test {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Outcome runIn(const std::string& dir, const std::string& command, const std::string& stdinFile) {
    const std::string out = dir + "/.stdout", err = dir + "/.stderr";
    std::string cmd = "cd '" + dir + "' && " + command + " >'" + out + "' 2>'" + err + "'";
    if (!stdinFile.empty()) cmd += " <'" + stdinFile + "'";
    const int raw = std::system(cmd.c_str());
    // WEXITSTATUS means something only once WIFEXITED holds.
    Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
}

}  // namespace velm::test
