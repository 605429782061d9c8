// velm: inspect, convert and verify files of the format.
#include "commands.h"
#include "documents.h"
#include "sample_page.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <sys/stat.h>

using namespace velm;
using namespace velm::tool;

#ifndef VELM_VERSION
// Runs the command-line tool from argument parsing to exit status. main() binds the options of
// each subcommand to local variables, lets checkCommandWord() turn away a bad first word, and then
// has CLI11 parse. After that it loads the filter module, copies the pixel limit into the settings
// and runs the branch of the subcommand that was parsed. Several subcommands write to the same
// locals, which works because a run parses a single one. Usage faults end in EXIT_USAGE, other
// exceptions from the work in EXIT_FAILED.
#define VELM_VERSION "0"
#endif

namespace {

// True for '-' and for a path that exists as neither a regular file nor a directory. stat()
// follows links, so a link to a pipe counts as the pipe. A path that is not there yet gives false,
// which leaves the decode branch to refuse an unknown extension.
bool isStream(const std::string& out) {
    if (out == "-") return true;
    struct stat st;
    return ::stat(out.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// The parser's complaint as a usage line of the tool: prefixed, on stderr.
std::string usageMessage(const CLI::App* app, const CLI::Error& e) {
    std::string what = e.what();
    // "The following..." reads on after the prefix in lower case; a name
    // such as "OUT is required" keeps its own.
    if (what.size() > 1 && std::islower(static_cast<unsigned char>(what[1])))
        what[0] = char(std::tolower(static_cast<unsigned char>(what[0])));
    // The root app gives "velm --help", a subcommand such as join gives "velm join --help".
    std::string help = app->get_name() == "velm" ? "velm --help" : "velm " + app->get_name() + " --help";
    return "velm: " + what + "\n(" + help + " for the options)\n";
}

// The first word must be a command (options of velm itself may come first).
// Returns the exit status when it is not, else -1.
int checkCommandWord(CLI::App& app, int argc, char** argv) {
    // Steps over --module until a word decides; the first word that is something else ends the
    // function.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The value is a word of its own in this form and must be skipped too, or it would be
        // taken for the command: in "--module m.so info" the loop goes on at info.
        if (a == "--module") { ++i; continue; }
        if (a.rfind("--module=", 0) == 0) continue;
        if (a == "-h" || a == "--help" || a == "--version") return -1;
        if (!a.empty() && a[0] == '-') {
            reportError("unknown option '" + a + "' (velm --help lists the commands and options)");
            return EXIT_USAGE;
        }
        if (a == "help") {
            // help is answered here without the parser, and just the one word after it is looked
            // at.
            if (i + 1 >= argc) { std::cout << app.help(); return EXIT_OK; }
            // An empty filter lists every registered subcommand. Called without an argument,
            // get_subcommands() would give the parsed ones, and nothing has been parsed yet.
            for (CLI::App* c : app.get_subcommands({}))
                if (c->get_name() == argv[i + 1]) { std::cout << c->help("velm"); return EXIT_OK; }
            reportError("unknown command '" + std::string(argv[i + 1]) + "' (velm --help lists them)");
            return EXIT_USAGE;
        }
        // A known command gives -1, and the words after it are left to the parser.
        for (CLI::App* c : app.get_subcommands({}))
            if (c->get_name() == a) return -1;
        reportError("unknown command '" + a + "' (velm --help lists them)");
        return EXIT_USAGE;
    }
    // Reached when the words run out, as with no arguments at all or with --module and its value
    // alone.
    std::cerr << "velm: a command is required\n" << app.help();
    return EXIT_USAGE;
}

// Options that say how an encode stores an image.
void addEncodeOptions(CLI::App* cmd, EncodeSettings& s, std::string& inFormat, std::string& colour0,
                      std::string& colour1, std::optional<int32_t>& resolution) {
    cmd->add_option("--in-format", inFormat, "input format (pbm for any netpbm file, png, tiff); default: by content, then extension");
    cmd->add_option("--threshold", s.read.threshold,
                    "convert an image of more than two colours: luminance below T becomes ink")
        ->check(CLI::Range(0, 255));
    // Counting from 0 means that --page 1 takes the second page; the upper bound is the largest
    // 32-bit index.
    cmd->add_option("--page", s.read.page, "TIFF page to take, counted from 0 (default: the first)")
        ->check(CLI::Range(int64_t(0), int64_t(UINT32_MAX)));
    cmd->add_flag("--lenient", s.read.lenient,
                  "on a read error in a PNG or TIFF (and, in convert, on a damaged stream), keep the rows read before it (the rest blank) and warn");
    // Kept apart from --xres and --yres until finishEncodeOptions() merges them, so their order on
    // the command line does not matter.
    cmd->add_option("--resolution", resolution, "resolution in dpi, both directions (default: the input's, else 200)")
        ->check(CLI::Range(1, 65535));
    cmd->add_option("--xres", s.xResolution, "horizontal resolution in dpi")->check(CLI::Range(1, 65535));
    cmd->add_option("--yres", s.yResolution, "vertical resolution in dpi")->check(CLI::Range(1, 65535));
    cmd->add_option("--orientation", s.orientation,
                    "orientation to store: 1 top-down, 2 to 8 (TIFF's codes) are stored as other")
        ->check(CLI::Range(1, 8));
    cmd->add_option("--colour0", colour0, "colour of bit value 0, #rrggbb, white or black");
    cmd->add_option("--colour1", colour1, "colour of bit value 1, #rrggbb, white or black");
}

// Turns the option texts and the common resolution into fields of s; call it after the parse, with
// the subcommand that was parsed. On false the fault has been reported and s may be half filled,
// so the caller must stop.
bool finishEncodeOptions(CLI::App* cmd, EncodeSettings& s, const std::string& inFormat, const std::string& colour0,
                         const std::string& colour1, const std::optional<int32_t>& resolution) {
    // The count tells an explicit --page 0 from no --page at all.
    s.read.pageGiven = cmd->count("--page") > 0;
    if (!inFormat.empty()) {
        s.inFormat = formatFromName(inFormat);
        if (!s.inFormat) { reportError("unknown input format: " + inFormat); return false; }
    }
    // The options for one direction win: --resolution 200 with --xres 300 gives 300 across and 200
    // down.
    if (resolution) {
        if (!s.xResolution) s.xResolution = resolution;
        if (!s.yResolution) s.yResolution = resolution;
    }
    // Pairs of pointers, so that writing through out changes s itself. A colour that was not given
    // is skipped and its field left as it was.
    for (auto [text, out] : {std::pair{&colour0, &s.colour0}, std::pair{&colour1, &s.colour1}}) {
        if (text->empty()) continue;
        *out = parseColour(*text);
        if (!*out) { reportError("not a colour: " + *text); return false; }
    }
    return true;
}

}  // namespace

// The order matters: options are registered, the first word is checked against the registered
// commands, the parse fills the locals, and the filter is loaded after that. The locals stay in
// this scope because the parser holds references to them.
int main(int argc, char** argv) {
    // Whatever ends the process, no temporary of it stays behind.
    temporaries::removeOnSignals();
    CLI::App app{"velm: inspect, convert and verify bilevel images in the VELM format\n"
                 "(PBM, PGM, PPM, PAM, PNG and TIFF in; PBM, PNG and TIFF out; see velm(1))", "velm"};
    app.failure_message(usageMessage);
    app.set_version_flag("--version", std::string("velm ") + VELM_VERSION);
    // Asks for exactly one subcommand; the variables that subcommands share below rely on it.
    app.require_subcommand(1);
    std::string modulePath;
    app.add_option("--module", modulePath, "filter module to load (default: the one installed beside the tool)");

    // Filled by info, check or convert, whichever was parsed.
    std::vector<std::string> files;
    bool json = false;
    auto* info = app.add_subcommand("info", "describe files: size, header, resolution, colours, compression");
    info->add_option("FILE", files, "files of the format ('-' for standard input)")->required();
    info->add_flag("--json", json, "one JSON array for scripts");

    // Shared as well: in serves encode and decode, out serves those two and sample, and inFormat
    // serves encode, convert and join.
    std::string in, out, outFormat, inFormat, colour0, colour1;
    std::optional<int32_t> resolution;
    EncodeSettings encode;
    auto* enc = app.add_subcommand("encode", "PBM, PGM, PPM, PAM, PNG or TIFF to the format");
    enc->add_option("IN", in, "input image ('-' for standard input)")->required();
    enc->add_option("OUT", out, "output file ('-' for standard output)")->required();
    enc->add_option("--format", outFormat, "velm: write the format even where OUT's extension names another");
    addEncodeOptions(enc, encode, inFormat, colour0, colour1, resolution);
    bool allPages = false;
    enc->add_flag("--all-pages", allPages,
                  "every page of a multi-page input, one file each: OUT with %d or %03d, else NAME-001.EXT");

    auto* dec = app.add_subcommand("decode", "the format to PBM, PNG or TIFF (G4)");
    dec->add_option("IN", in, "file of the format ('-' for standard input)")->required();
    dec->add_option("OUT", out, "output image ('-' for standard output)")->required();
    dec->add_option("--format", outFormat,
                    "output format (pbm, png, tiff, pdf); default: by extension, PBM on a pipe or the standard output");
    std::string title;
    dec->add_option("--title", title, "PDF title (default: the input's name)");

    auto* check = app.add_subcommand("check", "decode fully and report damage with the row where it shows");
    check->add_option("FILE", files, "files of the format ('-' for standard input)")->required();

    // Holds encode settings of its own, though the colour and resolution texts for it still pass
    // through the shared variables above.
    ConvertSettings convert;
    std::string to;
    auto* conv = app.add_subcommand("convert", "convert many files, in parallel");
    conv->add_option("FILE", files, "input files")->required();
    conv->add_option("--to", to, "target format: velm, pbm, png, tiff or pdf")->required();
    conv->add_option("-o,--output-dir", convert.outDir, "folder for the outputs (default: beside each input)");
    conv->add_option("-j,--jobs", convert.jobs, "parallel workers (default: the cores)")->check(CLI::Range(0, 1024));
    conv->add_flag("--force", convert.force, "redo outputs that exist");
    bool quiet = false, verbose = false;
    conv->add_flag("-q,--quiet", quiet, "no progress and no summary; failures only");
    conv->add_flag("-v,--verbose", verbose, "a line for each file");
    addEncodeOptions(conv, convert.encode, inFormat, colour0, colour1, resolution);
    conv->add_flag("--all-pages", convert.allPages, "with --to velm: every page of a multi-page input, NAME-001.velm on");

    JoinSettings join;
    std::string joinTo;
    auto* joinCmd = app.add_subcommand("join", "many files as the pages of one PDF or multi-page TIFF (G4)");
    joinCmd->add_option("--to", joinTo, "pdf or tiff")->required();
    joinCmd->add_option("OUT", join.out, "output document ('-' for standard output)")->required();
    joinCmd->add_option("IN", join.inputs, "input files, any format velm reads, in page order");
    joinCmd->add_option("--from-list", join.fromList, "read input names from FILE, one a line ('-': standard input)");
    joinCmd->add_option("--title", join.title, "PDF title (default: the output's name)");
    joinCmd->add_option("--in-format", inFormat, "input format (velm, pbm, png, tiff); default: by content, then extension");
    joinCmd->add_option("--threshold", join.read.threshold,
                        "convert PNG or TIFF pages that are not bilevel: luminance below T (0-255) becomes ink")
        ->check(CLI::Range(0, 255));

    std::string kind = "text";
    uint32_t width = 1728, height = 2200, seed = 1;
    auto* sample = app.add_subcommand("sample", "make a sample page (PBM, PNG, TIFF or the format, by extension)");
    sample->add_option("OUT", out, "output file ('-' for standard output, with --format)")->required();
    sample->add_option("--format", outFormat, "output format (velm, pbm, png, tiff); default: by extension");
    sample->add_option("--kind", kind, "text or dither");
    sample->add_option("--width", width, "width in pixels")->check(CLI::Range(1, 1000000));
    sample->add_option("--height", height, "height in rows")->check(CLI::Range(1, 1000000));
    sample->add_option("--seed", seed, "pattern seed");

    // Every command that reads images takes the pixel limit.
    uint64_t maxPixels = DEFAULT_MAX_PIXELS;
    bool lenient = false;
    // sample is left out because it reads no image.
    for (CLI::App* cmd : {info, enc, dec, check, conv, joinCmd})
        cmd->add_option("--max-pixels", maxPixels,
                        "refuse images that declare more pixels than N (default " + std::to_string(DEFAULT_MAX_PIXELS) +
                            ", twice an A0 page at 600 dpi; 0 for no limit)");
    // convert has its --lenient among the encode options, with both meanings.
    dec->add_flag("--lenient", lenient, "on damage, keep the rows decoded before it, blank the rest and warn (exit 0)");

    std::string helpTopic;  // read by checkCommandWord; listed here for --help
    auto* help = app.add_subcommand("help", "describe velm or one of its commands");
    help->add_option("COMMAND", helpTopic, "the command to describe");

    // Said plainly before the parser's own words: an unknown command or
    // option, and no command at all.
    if (const int status = checkCommandWord(app, argc, argv); status >= 0) return status;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 raises --help and --version as exceptions too; exit() prints their text and
        // returns 0. Its other codes are folded into EXIT_USAGE.
        const int code = app.exit(e);
        return code == 0 ? EXIT_OK : EXIT_USAGE;
    }
    try {
        // Loaded after the parse, so help and usage errors need no module. It stands before the
        // branches, so sample needs one even for a PBM page.
        Filter filter = Filter::load(modulePath);
        // The limit goes to the filter and also to the read options of encode, convert and join,
        // which carry copies of their own.
        filter.setMaxPixels(maxPixels);
        encode.read.maxPixels = maxPixels;
        convert.encode.read.maxPixels = maxPixels;
        join.read.maxPixels = maxPixels;
        convert.lenient = convert.encode.read.lenient;
        // A CLI11 app converts to true when it was parsed, so tests like this one select the
        // branch.
        if (*info || *check) {
            if (std::count(files.begin(), files.end(), "-") > 1) {
                reportError("standard input ('-') can be read only once");
                return EXIT_USAGE;
            }
            return *info ? runInfo(filter, files, json) : runCheck(filter, files);
        }
        if (*enc) {
            if (!finishEncodeOptions(enc, encode, inFormat, colour0, colour1, resolution)) return EXIT_USAGE;
            if (!outFormat.empty() && formatFromName(outFormat) != Format::Velm) {
                reportError("unknown format '" + outFormat + "' for encode (it writes velm; decode writes the others)");
                return EXIT_USAGE;
            }
            const auto named = formatFromExtension(out);
            // page.png is refused here, while page.velm, '-' and an unrecognised extension go
            // through. --format velm lifts the check altogether.
            if (outFormat.empty() && out != "-" && named && *named != Format::Velm) {
                reportError(out + ": the name says " + formatName(*named) +
                            ", but encode writes velm (name it .velm, or say --format velm)");
                return EXIT_USAGE;
            }
            if (allPages) {
                // Tested before the input is opened, so a bad pattern is reported without reading
                // a page.
                if (const auto problem = pagePatternProblem(out)) { reportError(out + ": " + *problem); return EXIT_USAGE; }
                InputFile input(in);
                for (const auto& name : encodeAllPages(filter, input, out, encode)) std::cout << name << "\n";
                return EXIT_OK;
            }
            InputFile input(in);
            encodeFile(filter, input, out, encode);
            return EXIT_OK;
        }
        if (*dec) {
            std::optional<Format> f;
            if (!outFormat.empty()) {
                f = formatFromName(outFormat);
                if (!f || *f == Format::Velm) {
                    reportError("unknown output format '" + outFormat + "' (pbm, png, tiff or pdf)");
                    return EXIT_USAGE;
                }
            } else {
                f = formatFromExtension(out);
                // A stream (standard output, a pipe, a device) takes PBM, as
                // netpbm pipelines expect.
                if (!f && isStream(out)) f = Format::Pbm;
                if (!f) { reportError(out + ": unknown output format (use --format pbm, png or tiff)"); return EXIT_USAGE; }
                if (*f == Format::Velm) {
                    reportError(out + ": decode writes PBM, PNG, TIFF or PDF, not velm (see encode)");
                    return EXIT_USAGE;
                }
            }
            InputFile input(in);
            // PDF has a call of its own, which takes the title; the raster formats go through
            // decodeFile() with the lenient flag.
            if (*f == Format::Pdf) {
                writePdf(filter, input, out, title);
                return EXIT_OK;
            }
            decodeFile(filter, input, out, *f, lenient);
            return EXIT_OK;
        }
        if (*conv) {
            const auto f = formatFromName(to);
            if (!f) { reportError("unknown format: " + to); return EXIT_USAGE; }
            convert.to = *f;
            // -q wins when -v is given too; with neither the level is 1.
            convert.verbosity = quiet ? 0 : verbose ? 2 : 1;
            // Runs whatever the target format is, so a bad --colour0 stops a conversion to PNG as
            // well.
            if (!finishEncodeOptions(conv, convert.encode, inFormat, colour0, colour1, resolution)) return EXIT_USAGE;
            return runConvert(filter, files, convert);
        }
        if (*joinCmd) {
            const auto f = formatFromName(joinTo);
            // The test for an empty f comes first, since an unknown name leaves no format to
            // compare.
            if (!f || (*f != Format::Pdf && *f != Format::Tiff)) { reportError("join writes pdf or tiff, not " + joinTo); return EXIT_USAGE; }
            join.to = *f;
            if (!inFormat.empty()) {
                join.inFormat = formatFromName(inFormat);
                if (!join.inFormat) { reportError("unknown input format: " + inFormat); return EXIT_USAGE; }
            }
            return runJoin(filter, join);
        }
        if (*sample) {
            const auto k = sampleKindFromName(kind);
            if (!k) { reportError("unknown sample kind: " + kind); return EXIT_USAGE; }
            // --format replaces the extension entirely: an unknown name there is an error even
            // when OUT ends in .png.
            const auto f = outFormat.empty() ? formatFromExtension(out) : formatFromName(outFormat);
            if (!f) {
                reportError(outFormat.empty() ? out + ": unknown output format (use --format)"
                                              : "unknown format '" + outFormat + "' (velm, pbm, png or tiff)");
                return EXIT_USAGE;
            }
            auto page = samplePage(*k, width, height, seed);
            RasterInfo pageInfo = page->info();
            // Declared before the try block so that the handler can still use it.
            PendingOutput pending(out, *f == Format::Tiff ? OutputFile::Access::Seekable : OutputFile::Access::Sequential);
            try {
                if (*f == Format::Velm) {
                    WriteOptions options;
                    // Both directions take the page's horizontal resolution, or 200 when it states
                    // none.
                    options.xResolution = options.yResolution = pageInfo.xResolution.value_or(200);
                    // The filter hands over the buffer for row y and the page fills it, so this
                    // branch needs no row buffer of its own.
                    filter.writeRows(pending.file(), width, height, options,
                                     [&](uint32_t y, uint8_t* row) { page->readRow(y, row); });
                } else {
                    auto writer = createRaster(*f, pending.path(), pageInfo);
                    // The packed width rounded up to whole bytes, plus one: a single pixel needs
                    // (1 + 7) / 8 = 1 byte and gets 2.
                    std::vector<uint8_t> row((width + 7) / 8 + 1);
                    for (uint32_t y = 0; y < height; ++y) {
                        page->readRow(y, row.data());
                        writer->writeRow(y, row.data());
                    }
                    writer->finish();
                }
                // An exception while writing jumps past this call to the handler, so a partly
                // written page is not committed.
                pending.commit();
            } catch (const Error& e) {
                pending.rethrowNamed(e);
            }
            return EXIT_OK;
        }
    } catch (const UsageError& e) {
        // Handlers are tried from the top, so this one stands before the broader ones to give
        // EXIT_USAGE rather than EXIT_FAILED.
        reportError(e.what());
        return EXIT_USAGE;
    } catch (const Error& e) {
        // The file is put in front when the error carries one; otherwise the cause stands alone.
        reportError(e.file().empty() ? causeText(e) : e.file() + ": " + causeText(e));
        return EXIT_FAILED;
    } catch (const std::exception& e) {
        reportError(e.what());
        return EXIT_FAILED;
    }
    return EXIT_USAGE;
}
