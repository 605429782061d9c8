// The tool's commands: each adds its options to the command line and runs
// once they are parsed.
#pragma once

#include "tool.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velm::tool {

struct Command {
    CLI::App* app = nullptr;
    // Runs the parsed command with the loaded filter; returns the exit status.
    std::function<int(Filter&)> run;
};

Command addInfo(CLI::App& velm);
Command addCheck(CLI::App& velm);
Command addEncode(CLI::App& velm);
Command addDecode(CLI::App& velm);
Command addConvert(CLI::App& velm);
Command addJoin(CLI::App& velm);
Command addSample(CLI::App& velm);

// Options that several commands share.

// --max-pixels, for every command that reads images.
void addMaxPixels(CLI::App* cmd, uint64_t& maxPixels);

// --in-format, listing what it takes (velm too where the command reads it).
void addInFormat(CLI::App* cmd, std::string& inFormat, bool velm);
// --threshold, with the luminance it compares.
void addThreshold(CLI::App* cmd, std::optional<int>& threshold);

// --ocr, --ocr-dpi and --ocr-data, for every command that writes PDF.
void addOcrOptions(CLI::App* cmd, convert::OcrSettings& ocr);
// --pdf-codec: how a PDF output's page images are coded (G4 when not given).
void addPdfCodec(CLI::App* cmd, std::optional<raster::PdfCodec>& codec);

// -q and -v, for the commands that show a batch's progress.
struct VerbosityFlags {
    bool quiet = false, verbose = false;
    int level() const { return quiet ? 0 : verbose ? 2 : 1; }
};
void addVerbosity(CLI::App* cmd, VerbosityFlags& flags, const std::string& quiet, const std::string& verbose);

// How an encode stores an image, as given on the command line.
struct EncodeArgs {
    convert::EncodeSettings settings;
    std::string inFormat, colour0, colour1;
    std::optional<int32_t> resolution;
    uint64_t maxPixels = DEFAULT_MAX_PIXELS;
};
void addEncodeOptions(CLI::App* cmd, EncodeArgs& a);
// Completes a.settings from the parsed options; false (the fault reported)
// when one of them is not understood.
bool finishEncodeOptions(CLI::App* cmd, EncodeArgs& a);

// What a command writes, for outputFormat().
struct OutputRule {
    const char* command;              // "encode"
    std::vector<raster::Format> writes;       // the formats it writes
    std::optional<raster::Format> unnamed;    // for a name without an extension (encode: velm)
    std::optional<raster::Format> stream;     // for a stream, when nothing names one (PBM)
    const char* option;               // the option that names one: "--format", "--to"
    bool optionOverridesName = true;  // else the name, when it names a format, must agree
};
// The format a command writes OUT in: the one its option names (`given`),
// else the one OUT's extension names, else the rule's default for a stream
// or for a name without an extension. An extension that names no format the
// command writes (.jpg, .txt, and .pgm or .ppm, which the tool never writes)
// is refused as one naming another format is: nothing (reported as a usage
// error) then.
std::optional<raster::Format> outputFormat(const OutputRule& rule, const std::string& out, const std::string& given);

// Whether OUT is a stream (standard output, a pipe, a device): such outputs
// take PBM unless told otherwise, as netpbm pipelines expect.
bool isStream(const std::string& out);

// Refuses a second '-' among the inputs; false (reported) when there is one.
bool standardInputOnce(const std::vector<std::string>& files);

}  // namespace velm::tool
