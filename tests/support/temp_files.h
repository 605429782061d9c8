// Files for tests: a private temporary folder and UTF-16 names for the
// kernel.
#pragma once

#include "velm/platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velm::test {

std::u16string utf16(const std::string& utf8);
// A fresh path in this process's temporary folder.
std::string tempPath(const std::string& name);
std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace velm::test
