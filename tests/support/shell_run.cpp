/*
 * Runs shell commands with their output sent to fixed file names in the given folder, then read
 * back and removed, so runs sharing a folder must not overlap.
 */
#include "shell_run.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

namespace velm::test {

const char* const kWaitFor =
    "waitfor() { for _ in $(seq 2000); do eval \"$1\" && return 0; sleep 0.01; done; return 1; }\n";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Outcome runIn(const std::string& dir, const std::string& command, const std::string& stdinFile) {
    const std::string out = dir + "/.stdout", err = dir + "/.stderr";
    // The redirections open after the cd, so a relative dir would resolve inside itself.
    std::string cmd = "cd '" + dir + "' && " + command + " >'" + out + "' 2>'" + err + "'";
    if (!stdinFile.empty()) cmd += " <'" + stdinFile + "'";
    const int raw = std::system(cmd.c_str());
    // A shell killed by signal 9 gives 128 + 9 = 137.
    Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), slurp(out), slurp(err)};
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
}

Outcome Bash::operator()(const std::string& script) const {
    const std::string file = dir + "/.script";
    // The temporary stream closes at the semicolon, so the script is flushed before bash reads it.
    std::ofstream(file) << prelude << script << "\n";
    const Outcome r = runIn(dir, (launcher.empty() ? "" : launcher + " ") + "bash .script");
    std::filesystem::remove(file);
    return r;
}

}  // namespace velm::test
