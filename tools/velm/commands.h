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
    bool allPages = false;  // encode every page of a multi-page input
    EncodeSettings encode;
};
int runConvert(const Filter& filter, const std::vector<std::string>& files, const ConvertSettings& s);

}  // namespace velm::tool
