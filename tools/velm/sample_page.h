// Pages the project makes itself, generated a row at a time: lines of
// glyph-like marks on white (text), or an error-diffused gradient (dither).
#pragma once

#include "raster.hpp"

#include <memory>
#include <optional>
#include <string>

namespace velm::tool {

enum class SampleKind { Text, Dither };

std::optional<SampleKind> sampleKindFromName(const std::string& name);
std::unique_ptr<raster::RasterReader> samplePage(SampleKind kind, uint32_t width, uint32_t height, uint32_t seed);

}  // namespace velm::tool
