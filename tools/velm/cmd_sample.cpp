// sample: a made-up page, to try the tool on.
#include "commands.h"
#include "sample_page.h"

#include <vector>

namespace velm::tool {

using namespace velm::convert;
using namespace velm::raster;

// Registers a subcommand that draws a made-up page from a kind, a size and a seed, and hands back
// the code that runs it. The parser writes the arguments into one shared Args, which the returned
// lambda co-owns, so the values outlive this call. A run settles the kind and the format before it
// opens the output, so a usage error found there leaves no file begun. The format then picks the
// path: the filter pulls rows through a callback, or a raster writer is handed them one by one,
// top row first. Both paths end at the same commit.
Command addSample(CLI::App& velm) {
    struct Args {
        std::string out, outFormat, kind = "text";
        uint32_t width = 1728, height = 2200, seed = 1;
        std::optional<int32_t> resolution;
    };
    auto a = std::make_shared<Args>();
    CLI::App* cmd = velm.add_subcommand("sample", "make a sample page (PBM, PNG, TIFF or the format, by extension)");
    cmd->add_option("OUT", a->out, "output file ('-' for standard output)")->required();
    cmd->add_option("--format", a->outFormat,
                    "output format (velm, pbm, png or tiff); default: by extension, PBM on a pipe or the standard "
                    "output");
    cmd->add_option("--kind", a->kind, "text or dither");
    cmd->add_option("--width", a->width, "width in pixels")->check(within(1, 1000000));
    cmd->add_option("--height", a->height, "height in rows")->check(within(1, 1000000));
    cmd->add_option("--seed", a->seed, "pattern seed");
    cmd->add_option("--resolution", a->resolution,
                    "resolution in dpi, both directions, stored in a PNG, TIFF or file of the format (PBM holds "
                    "none); default: the kind's own")
        ->check(withinOption(VELM_OPTION_RESOLUTION));
    return {cmd, [a](Filter& filter) {
                const std::string& out = a->out;
                const auto k = sampleKindFromName(a->kind);
                if (!k) {
                    reportUsage("unknown sample kind: " + a->kind);
                    return EXIT_USAGE;
                }
                ConversionRequest request;
                if (!a->outFormat.empty()) request.to = a->outFormat;
                const auto f = checkedRequest(request,
                                              {"sample", {Format::Velm, Format::Pbm, Format::Png, Format::Tiff},
                                               std::nullopt, Format::Pbm, "--format"},
                                              out)
                                   .to;
                // Tested only once the format is settled, since it may come from the output's name
                // or the default and not from --format.
                if (a->resolution && *f == Format::Pbm)
                    throw UsageError("a PBM holds no resolution; name a .png, .tif or .velm for --resolution");
                const uint32_t width = a->width, height = a->height;
                auto page = samplePage(*k, width, height, a->seed);
                RasterInfo pageInfo = page->info();
                if (a->resolution) pageInfo.xResolution = pageInfo.yResolution = *a->resolution;
                // TIFF alone asks for an output it can seek in; the other three formats are
                // written straight through.
                PendingOutput pending(out, *f == Format::Tiff ? OutputFile::Access::Seekable
                                                              : OutputFile::Access::Sequential);
                if (*f == Format::Velm) {
                    WriteOptions options;
                    options.xResolution = pageInfo.xResolution.value_or(DEFAULT_RESOLUTION);
                    // Falls back to the x value just settled, so a page that gives only one
                    // direction does not get the default for the other.
                    options.yResolution = pageInfo.yResolution.value_or(options.xResolution);
                    filter.writeRows(pending.file(), width, height, options,
                                     [&](uint32_t y, uint8_t* row) { page->readRow(y, row); });
                } else {
                    auto writer = createRaster(*f, pending.path(), pageInfo, RowOrder::AsShown, pending.target());
                    // Eight pixels a byte, rounded up, and one byte more: width 1728 gives 216 + 1
                    // = 217, width 1729 gives 217 + 1 = 218.
                    std::vector<uint8_t> row((width + 7) / 8 + 1);
                    for (uint32_t y = 0; y < height; ++y) {
                        page->readRow(y, row.data());
                        writer->writeRow(y, row.data());
                    }
                    writer->finish();
                }
                // Reached only when every row was written; an exception above skips it.
                pending.commit();
                return EXIT_OK;
            }};
}

}  // namespace velm::tool
