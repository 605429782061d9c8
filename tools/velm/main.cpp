// velm: inspect, convert and verify files of the format.
#include "commands.h"
#include "documents.h"
#include "sample_page.h"

#include <CLI/CLI.hpp>

#include <iostream>

using namespace velm;
using namespace velm::tool;

#ifndef VELM_VERSION
#define VELM_VERSION "0"
#endif

namespace {

// Options that say how an encode stores an image.
void addEncodeOptions(CLI::App* cmd, EncodeSettings& s, std::string& inFormat, std::string& colour0,
                      std::string& colour1, std::optional<int32_t>& resolution) {
    cmd->add_option("--in-format", inFormat, "input format (pbm, png, tiff); default: by content, then extension");
    cmd->add_option("--threshold", s.read.threshold,
                    "convert a PNG or TIFF that is not bilevel: luminance below T (0-255) becomes ink")
        ->check(CLI::Range(0, 256));
    cmd->add_option("--page", s.read.page, "TIFF page to take, from 0")->check(CLI::NonNegativeNumber);
    cmd->add_option("--resolution", resolution, "resolution in dpi, both directions (default: the input's, else 200)");
    cmd->add_option("--xres", s.xResolution, "horizontal resolution in dpi");
    cmd->add_option("--yres", s.yResolution, "vertical resolution in dpi");
    cmd->add_option("--orientation", s.orientation, "orientation code to store: 1 top-down, any other is stored as other");
    cmd->add_option("--colour0", colour0, "colour of bit value 0, #rrggbb, white or black");
    cmd->add_option("--colour1", colour1, "colour of bit value 1, #rrggbb, white or black");
}

bool finishEncodeOptions(EncodeSettings& s, const std::string& inFormat, const std::string& colour0,
                         const std::string& colour1, const std::optional<int32_t>& resolution) {
    if (!inFormat.empty()) {
        s.inFormat = formatFromName(inFormat);
        if (!s.inFormat) { reportError("unknown input format: " + inFormat); return false; }
    }
    if (resolution) {
        if (!s.xResolution) s.xResolution = resolution;
        if (!s.yResolution) s.yResolution = resolution;
    }
    for (auto [text, out] : {std::pair{&colour0, &s.colour0}, std::pair{&colour1, &s.colour1}}) {
        if (text->empty()) continue;
        *out = parseColour(*text);
        if (!*out) { reportError("not a colour: " + *text); return false; }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"velm: inspect, convert and verify bilevel images in the VELM format\n"
                 "(PBM, PNG and TIFF in and out; see velm(1))"};
    app.set_version_flag("--version", std::string("velm ") + VELM_VERSION);
    app.require_subcommand(1);
    std::string modulePath;
    app.add_option("--module", modulePath, "filter module to load (default: the one installed beside the tool)");

    std::vector<std::string> files;
    bool json = false;
    auto* info = app.add_subcommand("info", "describe files: size, header, resolution, colours, compression");
    info->add_option("FILE", files, "files of the format ('-' for standard input)")->required();
    info->add_flag("--json", json, "one JSON array for scripts");

    std::string in, out, outFormat, inFormat, colour0, colour1;
    std::optional<int32_t> resolution;
    EncodeSettings encode;
    auto* enc = app.add_subcommand("encode", "PBM, PNG or TIFF to the format");
    enc->add_option("IN", in, "input image ('-' for standard input)")->required();
    enc->add_option("OUT", out, "output file ('-' for standard output)")->required();
    addEncodeOptions(enc, encode, inFormat, colour0, colour1, resolution);
    bool allPages = false;
    enc->add_flag("--all-pages", allPages,
                  "every page of a multi-page input, one file each: OUT with %d or %03d, else NAME-001.EXT");

    auto* dec = app.add_subcommand("decode", "the format to PBM, PNG or TIFF (G4)");
    dec->add_option("IN", in, "file of the format ('-' for standard input)")->required();
    dec->add_option("OUT", out, "output image ('-' for standard output)")->required();
    dec->add_option("--format", outFormat, "output format (pbm, png, tiff, pdf); default: by extension");
    std::string title;
    dec->add_option("--title", title, "PDF title (default: the input's name)");

    auto* check = app.add_subcommand("check", "decode fully and report damage with the row where it shows");
    check->add_option("FILE", files, "files of the format")->required();

    ConvertSettings convert;
    std::string to;
    auto* conv = app.add_subcommand("convert", "convert many files, in parallel");
    conv->add_option("FILE", files, "input files")->required();
    conv->add_option("--to", to, "target format: velm, pbm, png, tiff or pdf")->required();
    conv->add_option("-o,--output-dir", convert.outDir, "folder for the outputs (default: beside each input)");
    conv->add_option("-j,--jobs", convert.jobs, "parallel workers (default: the cores)");
    conv->add_flag("--force", convert.force, "redo outputs that exist");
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
        ->check(CLI::Range(0, 256));

    std::string kind = "text";
    uint32_t width = 1728, height = 2200, seed = 1;
    auto* sample = app.add_subcommand("sample", "make a sample page (PBM, PNG, TIFF or the format, by extension)");
    sample->add_option("OUT", out, "output file")->required();
    sample->add_option("--kind", kind, "text or dither");
    sample->add_option("--width", width, "width in pixels");
    sample->add_option("--height", height, "height in rows");
    sample->add_option("--seed", seed, "pattern seed");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? EXIT_OK : EXIT_USAGE;
    }

    try {
        const Filter filter = Filter::load(modulePath);
        if (*info) return runInfo(filter, files, json);
        if (*check) return runCheck(filter, files);
        if (*enc) {
            if (!finishEncodeOptions(encode, inFormat, colour0, colour1, resolution)) return EXIT_USAGE;
            if (allPages) {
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
            std::optional<Format> f = outFormat.empty() ? formatFromExtension(out) : formatFromName(outFormat);
            if (!f) f = out == "-" && outFormat.empty() ? std::optional<Format>(Format::Pbm) : std::nullopt;
            if (!f) { reportError(out + ": unknown output format (use --format)"); return EXIT_USAGE; }
            InputFile input(in);
            if (*f == Format::Pdf) {
                writePdf(filter, input, out, title);
                return EXIT_OK;
            }
            decodeFile(filter, input, out, *f);
            return EXIT_OK;
        }
        if (*conv) {
            const auto f = formatFromName(to);
            if (!f) { reportError("unknown format: " + to); return EXIT_USAGE; }
            convert.to = *f;
            if (!finishEncodeOptions(convert.encode, inFormat, colour0, colour1, resolution)) return EXIT_USAGE;
            return runConvert(filter, files, convert);
        }
        if (*joinCmd) {
            const auto f = formatFromName(joinTo);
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
            const auto f = formatFromExtension(out);
            if (!f) { reportError(out + ": unknown output format"); return EXIT_USAGE; }
            auto page = samplePage(*k, width, height, seed);
            RasterInfo pageInfo = page->info();
            PendingOutput pending(out);
            if (*f == Format::Velm) {
                WriteOptions options;
                options.xResolution = options.yResolution = pageInfo.xResolution.value_or(200);
                filter.writeRows(pending.path(), width, height, options, [&](uint32_t y, uint8_t* row) { page->readRow(y, row); });
            } else {
                auto writer = createRaster(*f, pending.path(), pageInfo);
                std::vector<uint8_t> row((width + 7) / 8 + 1);
                for (uint32_t y = 0; y < height; ++y) {
                    page->readRow(y, row.data());
                    writer->writeRow(y, row.data());
                }
                writer->finish();
            }
            pending.commit();
            return EXIT_OK;
        }
    } catch (const std::exception& e) {
        reportError(e.what());
        return EXIT_FAILED;
    }
    return EXIT_USAGE;
}
