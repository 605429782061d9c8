// What the tool's commands share.
#pragma once

#include "raster.h"
#include "velm/host.hpp"

#include <optional>
#include <string>

namespace velm::tool {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// Prints "velm: FILE: cause" (or "velm: cause") on stderr.
void reportError(const std::string& message);

// A file in the output's folder that becomes the output only on commit();
// otherwise it is removed.
class PendingOutput {
public:
    explicit PendingOutput(const std::string& target);
    ~PendingOutput();
    const std::string& path() const { return temp_; }
    void commit();  // renames into place, or copies to stdout for "-"

private:
    std::string target_, temp_;
    bool done_ = false;
};

// A named input: the file itself, or stdin copied to a temporary file.
class InputFile {
public:
    explicit InputFile(const std::string& name);
    ~InputFile();
    const std::string& path() const { return path_; }
    const std::string& name() const { return name_; }

private:
    std::string name_, path_;
    bool temporary_ = false;
};

// Refuses to write over one of the inputs.
void checkNotInput(const std::string& output, const std::string& input);

struct EncodeSettings {
    std::optional<Format> inFormat;
    ReadOptions read;
    std::optional<int32_t> xResolution, yResolution, orientation;
    std::optional<Colour> colour0, colour1;
};

// How a raster is stored: the settings given, else what the raster says.
WriteOptions writeOptionsFor(const RasterInfo& info, const EncodeSettings& s);
// IN (a raster) to OUT (this format), streaming.
void encodeFile(const Filter& filter, const InputFile& in, const std::string& out, const EncodeSettings& s);
// IN (this format) to OUT (a raster), streaming.
void decodeFile(const Filter& filter, const InputFile& in, const std::string& out, Format outFormat);

std::optional<Colour> parseColour(const std::string& text);
std::string colourText(const Colour& c);

}  // namespace velm::tool
