// The tool's commands.
#pragma once

#include "tool.h"

#include <string>
#include <vector>

namespace velm::tool {

int runInfo(const Filter& filter, const std::vector<std::string>& files, bool json);
int runCheck(const Filter& filter, const std::vector<std::string>& files);

struct ConvertSettings {
    Format to = Format::Velm;
    std::string outDir;
    unsigned jobs = 0;
    bool force = false;
    int verbosity = 1;  // 0 with -q: failures only; 2 with -v: a line per file
    bool lenient = false;  // decodes: keep the rows before damage
    bool allPages = false;  // encode every page of a multi-page input
    EncodeSettings encode;
};
int runConvert(const Filter& filter, const std::vector<std::string>& files, const ConvertSettings& s);

}  // namespace velm::tool
