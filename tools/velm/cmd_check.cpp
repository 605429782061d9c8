// check: decode fully and report damage with the row where it shows.
#include "commands.h"
#include "file_report.h"

#include <iostream>

namespace velm::tool {

using namespace velm::convert;
using namespace velm::raster;

namespace {

// What check found of one file: its word in the report ("ok", "damaged",
// "not velm", "refused" for a file over the pixel limit or a stream longer
// than the copy kept of it, "unreadable").
const char* verdictOf(const Error* e) {
    if (!e) return "unreadable";
    if (e->code() == VELM_ERR_NOT_RECOGNISED) return "not velm";
    if (e->code() == ERROR_PIXEL_LIMIT || e->code() == ERROR_STREAM_TOO_LONG) return "refused";
    return "unreadable";
}

// Every file is reported on standard output, whatever became of it, so that
// `check ... > report` keeps the whole report; the status says whether all
// were intact.
int runCheck(const Filter& filter, const std::vector<std::string>& files, bool json) {
    int status = EXIT_OK;
    std::vector<Json> objects;
    for (const std::string& name : files) {
        Json o = fileJson(name);
        // Named as the user named it, not as its copy of standard input.
        const std::string shown = quoteControls(name == "-" ? "standard input" : name);
        try {
            InputFile in(name, {Format::Velm});
            // A full decode through the loaded module, under a decode's
            // pixel limit; it names what it finds as a decode does.
            const CheckReport r = filter.check(in.path());
            const ImageDescription& d = r.description;
            o["status"] = r.finding ? "damaged" : "ok";
            addDescription(o, d);
            o["rowsDecoded"] = r.rowsDecoded;
            if (!r.finding) {
                if (!json) std::cout << shown << ": ok, " << d.height << " rows, " << d.streamSize << " stream bytes\n";
            } else {
                addFailure(o, *r.finding);
                o["row"] = r.finding->row() ? Json(*r.finding->row()) : Json(nullptr);
                if (!json) std::cout << shown << ": damaged: " << toolCause(*r.finding) << "\n";
                status = EXIT_FAILED;
            }
        } catch (const std::exception& e) {
            const auto* error = dynamic_cast<const Error*>(&e);
            const char* verdict = verdictOf(error);
            o["status"] = verdict;
            addFailure(o, e);
            if (!json) std::cout << shown << ": " << verdict << ": " << o["error"].get<std::string>() << "\n";
            status = EXIT_FAILED;
        }
        if (json) objects.push_back(std::move(o));
    }
    if (json) printJson(objects);
    std::cout.flush();
    return status;
}

}  // namespace

Command addCheck(CLI::App& velm) {
    struct Args {
        std::vector<std::string> files;
        bool json = false;
        ConversionRequest request;  // only its pixel limit
    };
    auto a = std::make_shared<Args>();
    CLI::App* cmd = velm.add_subcommand(
        "check", "decode fully and report each file: ok, or what is wrong, with the row of damage");
    cmd->footer("Every file gets a line on standard output: NAME: ok, or NAME: damaged,\n"
                "not velm, refused (over the pixel limit or --stdin-limit) or unreadable,\n"
                "then the cause.\n"
                "The exit status is 0 when every file is ok, 1 otherwise.");
    cmd->add_option("FILE", a->files, "files of the format ('-' for standard input)")->required();
    cmd->add_flag("--json", a->json, JSON_HELP);
    addRequestOption(cmd, RequestOption::MaxPixels, a->request);
    return {cmd, [a](Filter& filter) {
                if (!standardInputOnce(a->files)) return EXIT_USAGE;
                filter.setMaxPixels(a->request.maxPixels);
                return runCheck(filter, a->files, a->json);
            }};
}

}  // namespace velm::tool
