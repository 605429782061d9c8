// What makes a PDF an archive's (PDF/A-2): the XMP packet that states the
// claim and repeats the document information, and the output intent's
// colour profile. Plain text and bytes, no PDF library, so that the tests
// can read the packet alone.
#pragma once

#include <string>

namespace velm::raster {

// The document information as both the information dictionary and the XMP
// packet say it: UTF-8 text (empty: not said), dates in ISO 8601.
struct ArchiveFacts {
    std::string title, author, subject, keywords, producer;
    std::string created, modified;
    char conformance = 'B';  // 'B' (appearance) or 'U' (and every glyph's Unicode)
};

// The XMP packet of the document's /Metadata stream, padded so that it can
// be edited in place, as the packet's own convention asks.
std::string xmpPacket(const ArchiveFacts& facts);

// Text as XML 1.0 can carry it, and so as both places say it: controls
// other than tab, line feed and return become U+FFFD.
std::string archiveText(const std::string& text);

// A date as the information dictionary holds it (D:YYYYMMDDHHmmSS and Z or
// +HH'mm'), as XMP states it (YYYY-MM-DDTHH:mm:SS and Z or +HH:mm); empty
// where it is not of that form.
std::string xmpDate(const std::string& pdfDate);

// The sRGB profile of the output intent (ICC v2, from the build's
// icc-profiles-free), and the condition it names.
const std::string& srgbProfile();
inline constexpr const char* SRGB_CONDITION = "sRGB IEC61966-2.1";

}  // namespace velm::raster
