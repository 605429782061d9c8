// What info and check say of a file, as text and as JSON for scripts. JSON
// is written by nlohmann-json, so that every output is valid JSON whatever
// the file names and causes hold.
#pragma once

#include "tool.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace velm::tool {

// Objects keep their keys in the order written.
using Json = nlohmann::ordered_json;

// The file's name as the user gave it: "file" holds it as text. A name that
// is not UTF-8 has each byte that is not shown there as U+FFFD, and its
// exact bytes in "fileNameBytes", an array of numbers 0-255.
Json fileJson(const std::string& name);
// What --json says it writes.
inline constexpr const char* JSON_HELP =
    "one JSON array for scripts, an object a file; a file name that is not UTF-8 has U+FFFD for each invalid "
    "byte in \"file\" and its exact bytes in \"fileNameBytes\" (numbers 0-255)";
// The fields info --json gives of a described file.
void addDescription(Json& object, const ImageDescription& d);
// A failure's fields: "error" (the cause as the tool says it), "code" (the
// result code's name).
void addFailure(Json& object, const std::exception& e);
// An array of objects, one a line, on standard output.
void printJson(const std::vector<Json>& objects);

// The compression ratio, packed pixels to stream bytes, to one decimal; "n/a"
// where nothing was coded.
std::string ratioText(const ImageDescription& d);
// "top-down", or "other": the file keeps only whether rows run top-down.
const char* orientationName(const ImageDescription& d);

}  // namespace velm::tool
