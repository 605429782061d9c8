// Colours as users write them, the one parser the tool, the C entry and the
// web viewer share.
#include "velm/colour_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using velm::Colour;
using velm::colour::colourText;
using velm::colour::parseColour;

TEST(ColourText, TheFormsPeopleWriteAndNothingElse) {
    struct Case {
        std::string text;
        // An empty optional means the text must be refused, which keeps refusal distinct from
        // black, a valid colour whose components are all zero.
        std::optional<Colour> want;
    };
    // The refused digit counts, 2, 4, 5 and 7, sit around the accepted 3 and 6.
    const Case cases[] = {
        {"#000080", Colour{0, 0, 0x80}},
        {"#ffffcc", Colour{0xff, 0xff, 0xcc}},
        {"#FFFFCC", Colour{0xff, 0xff, 0xcc}},
        {"ffffcc", Colour{0xff, 0xff, 0xcc}},  // the '#' may be left out
        {"#fc0", Colour{0xff, 0xcc, 0x00}},    // each digit doubled
        {"#F0a", Colour{0xff, 0x00, 0xaa}},
        {"000", Colour{0, 0, 0}},
        {"white", Colour{255, 255, 255}},
        {"Black", Colour{0, 0, 0}},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"#ff", std::nullopt},
        {"#ffff", std::nullopt},
        {"#fffff", std::nullopt},
        {"#fffffff", std::nullopt},
        {"#ggg", std::nullopt},
        {"#12345g", std::nullopt},
        {"##fff", std::nullopt},
        {" #fff", std::nullopt},
        {"red", std::nullopt},
        {"whites", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = parseColour(c.text);
        // A mismatch ends the test here, so inside the branch below both optionals hold a value
        // and can be dereferenced.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << "'" << c.text << "'";
        if (got) {
            EXPECT_EQ(*got, *c.want) << "'" << c.text << "'";
        }
    }
}

TEST(ColourText, WrittenAsItIsReadBack) {
    for (const Colour c : {Colour{0, 0, 0}, Colour{255, 255, 255}, Colour{0x12, 0xab, 0xef}}) {
        // An empty optional never equals a colour, so a refused parse fails here too.
        EXPECT_EQ(parseColour(colourText(c)), c);
    }
    // Each component needs two digits: unpadded, this would be "#abc1", whose four digits the
    // parser must refuse.
    EXPECT_EQ(colourText(Colour{0xAB, 0x0C, 0x01}), "#ab0c01");
}
