// What a conversion says to its caller: notes and warnings (Hooks), and a
// library error's cause in the library's own words (causeText).
#include "conversion.h"
#include "velm/plain_text.hpp"

#include <iostream>

namespace velm::convert {

using namespace velm::raster;

void Hooks::note(const std::string& message) const {
    if (warn) warn(message);
    else std::cerr << "velm: " << quoteControls(message) << "\n";
}

void Hooks::warning(const std::string& message) const { note("warning: " + message); }

ReaderOptions Hooks::reading(const ReaderOptions& read) const {
    ReaderOptions r = read;
    if (warn) r.note = warn;
    return r;
}

std::string causeText(const Error& e) {
    std::string cause = e.cause();
    if (e.row()) cause += " at row " + std::to_string(*e.row());
    return cause;
}

}  // namespace velm::convert
