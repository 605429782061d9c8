// Colours as people write them: "#rgb", "#rrggbb" (the '#' may be left
// out), "white" or "black". One parser for every front end that takes a
// colour from its user (the tool's --colour0/--colour1, the web viewer's
// encoder), free of any library, so that the WebAssembly build compiles
// the same file. Usable from C++17.
#pragma once

#include "velm/host.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velm::colour {

// The colour, or nothing when the text is none of the forms above. "#rgb"
// stands for "#rrggbb" with each digit doubled, as in CSS.
std::optional<Colour> parseColour(std::string_view text);
// "#rrggbb", lower-case.
std::string colourText(const Colour& c);

}  // namespace velm::colour
