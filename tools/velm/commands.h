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

// An option's range as the host checks it (velm/options.h).
CLI::Range rangeOf(int option);

// Options that several commands share.

// --stdin-limit: the most kept of a stream input (StreamCopy); with every
// command's --max-pixels.
void addStdinLimit(CLI::App* cmd);

// The options of a conversion request (src/convert/request.h), each
// with its one description, bound to its field of `r`.
CLI::Option* addRequestOption(CLI::App* cmd, convert::RequestOption option, convert::ConversionRequest& r);
void addRequestOptions(CLI::App* cmd, const std::vector<convert::RequestOption>& options, convert::ConversionRequest& r);
// Those of an encode (the input read, what is stored), and of a PDF output
// (its text, its images' codec).
extern const std::vector<convert::RequestOption> ENCODE_OPTIONS;
extern const std::vector<convert::RequestOption> PDF_OPTIONS;
// A parsed command's request as the one check of it sees it: the tool's
// names, what the command writes, and its output (empty for convert, whose
// plan names the outputs). Throws UsageError, for a language with no OCR
// data too; velm::Error when the OCR engine cannot be had.
convert::Conversion checkedRequest(convert::ConversionRequest r, const convert::OutputRule& rule,
                                   const std::string& output);

// A number within bounds, refused in the host's words ("must be 0 to 1024,
// not 2000"), for the tool's own numbers; and within an option's range.
CLI::Validator within(int64_t lower, int64_t upper);
CLI::Validator withinOption(int option);


// -q and -v, for the commands that show a batch's progress.
struct VerbosityFlags {
    bool quiet = false, verbose = false;
    int level() const { return quiet ? 0 : verbose ? 2 : 1; }
};
void addVerbosity(CLI::App* cmd, VerbosityFlags& flags, const std::string& quiet, const std::string& verbose);

// Whether OUT is a stream (standard output, a pipe, a device): such outputs
// take PBM unless told otherwise, as netpbm pipelines expect.
bool isStream(const std::string& out);

// Refuses a second '-' among the inputs; false (reported) when there is one.
bool standardInputOnce(const std::vector<std::string>& files);

}  // namespace velm::tool
