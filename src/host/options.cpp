// Every option's range, from the one table (velm/options.h), for the C++
// host, the C interface and through it every front end.
#include "c_api_internal.h"
#include "velm/colour_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace velm {

namespace {

// Both limits belong to the range: rangeProblem refuses only what lies below lower or above upper.
struct OptionRow {
    int option;
    int64_t lower, upper;
};

// Built at compile time from the shared list, whose words are dropped here; an entry added there
// gets its row without an edit in this file.
constexpr OptionRow OPTIONS[] = {
#define VELM_OPTION_ROW_(name, value, lowest, highest, words) {value, int64_t(lowest), int64_t(highest)},
    VELM_OPTIONS(VELM_OPTION_ROW_)
#undef VELM_OPTION_ROW_
};

// The pointer leads into the constant table, so it stays valid; nullptr means an unknown option,
// which callers must handle before using the row.
const OptionRow* find(int option) {
    for (const OptionRow& row : OPTIONS)
        if (row.option == option) return &row;
    return nullptr;
}

}  // namespace

Bounds optionBounds(int option) {
    const OptionRow* row = find(option);
    if (!row) throw std::invalid_argument("no option " + std::to_string(option));
    return Bounds{row->lower, row->upper};
}

// The value comes as text, so that one too long for any integer is still quoted as it was given.
std::string outOfRangeText(const Bounds& b, const std::string& shown) {
    return "must be " + std::to_string(b.lower) + " to " + std::to_string(b.upper) + ", not " + shown;
}

// An empty result means the value fits. Otherwise the words are made to follow a name: for bounds
// 1 to 9 and "12", "must be 1 to 9, not 12".
std::string rangeProblem(const Bounds& b, const std::string& value) {
    const std::string range = outOfRangeText(b, value);
    const bool sign = !value.empty() && (value[0] == '-' || value[0] == '+');
    const std::string digits = value.substr(sign ? 1 : 0);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return "must be a whole number, not " + value;
    // Past 19 digits (leading zeros aside) a number is past 64 bits, and so
    // past every range; below that it is read exactly.
    const std::string significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    // This must precede stoull, which throws on overflow; any 19 digits fit 64 unsigned bits.
    // "007" counts as one digit, and "000" leaves none, read as 0.
    if (significant.size() > 19) return range;
    const unsigned long long magnitude = significant.empty() ? 0 : std::stoull(significant);
    const bool negative = sign && value[0] == '-';
    // The negative side reaches one further: 9223372036854775808 passes only with a minus.
    if (magnitude > uint64_t(INT64_MAX) + (negative ? 1 : 0)) return range;
    // Subtracting in unsigned arithmetic lets the lowest int64_t through, whose magnitude has no
    // positive int64_t.
    const int64_t n = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    return n < b.lower || n > b.upper ? range : std::string();
}

void checkOption(int option, int64_t value, const std::string& name, const std::string& file) {
    checkOptionText(option, std::to_string(value), name, file);
}

// A bad value throws Error, but an unknown option leaves optionBounds as std::invalid_argument.
void checkOptionText(int option, const std::string& value, const std::string& name, const std::string& file) {
    const std::string problem = rangeProblem(optionBounds(option), value);
    if (!problem.empty()) throw Error(VELM_ERR_INVALID_ARGUMENT, file, name + " " + problem);
}

// One side above 65535 is enough for the long header's limit; 65535 itself keeps the other.
int32_t maxResolution(uint32_t width, uint32_t height) {
    return width > 0xFFFF || height > 0xFFFF ? VELM_MAX_LONG_HEADER_RESOLUTION : VELM_MAX_RESOLUTION;
}

}  // namespace velm

using namespace velm;

extern "C" {

int32_t velmOptionBounds(int32_t option, VelmBounds* bounds, size_t boundsSize) {
    return capi::guarded([&] {
        const OptionRow* row = find(option);
        if (!row) throw capi::Failure{VELM_ERR_INVALID_ARGUMENT, "", "no option " + std::to_string(option)};
        // A null bounds only asks whether the option exists. The copy stops at the smaller of the
        // two sizes, so a shorter caller's struct is not overrun.
        if (bounds) {
            const VelmBounds b{row->lower, row->upper};
            std::memcpy(bounds, &b, std::min(boundsSize, sizeof b));
        }
        return VELM_OK;
    });
}

int32_t velmOptionCheck(int32_t option, int64_t value, const char* name) {
    return capi::guarded([&] {
        // Tested here first, so that an unknown option gets this error code and not the
        // std::invalid_argument of optionBounds.
        if (!find(option)) throw capi::Failure{VELM_ERR_INVALID_ARGUMENT, "", "no option " + std::to_string(option)};
        checkOption(option, value, name && *name ? name : "value");
        return VELM_OK;
    });
}

int32_t velmParseColour(const char* text, VelmColour* colour) {
    return capi::guarded([&] {
        // Null text is refused like text that does not parse, and colour is written only on
        // success.
        const std::optional<Colour> c = text ? colour::parseColour(text) : std::nullopt;
        if (!c)
            throw capi::Failure{VELM_ERR_INVALID_ARGUMENT, "",
                                std::string("not a colour: ") + (text ? text : "(null)")};
        if (colour) *colour = VelmColour{c->r, c->g, c->b};
        return VELM_OK;
    });
}

}  // extern "C"
