// SHA-256, for comparing coded streams with their published digests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velm::test {

std::string sha256Hex(const std::vector<uint8_t>& data);

}  // namespace velm::test
