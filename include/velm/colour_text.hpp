// Colours as people write them: "#rgb", "#rrggbb" (the '#' may be left
// out), "white" or "black". One parser, in the host, for every front end
// that takes a colour from its user: the tool's --colour0/--colour1 and the
// conversion here, and through the C interface (velmParseColour) Python,
// the web module and the viewer. Usable from C++17.
#pragma once

#include "velm/host.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velm::colour {

// The colour, or nothing when the text is none of the forms above. "#rgb"
// stands for "#rrggbb" with each digit doubled, as in CSS.
VELM_HOST_API std::optional<Colour> parseColour(std::string_view text);
// "#rrggbb", lower-case.
VELM_HOST_API std::string colourText(const Colour& c);

}  // namespace velm::colour
