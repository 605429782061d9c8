// Many files at once: the plan of a batch (which inputs, what each becomes,
// what is done already) and the conversion of one of its files. Every front
// end that converts folders runs these, the tool's convert with its threads
// and velm.batch with Dask (through src/convert/face/c_batch.h), so the same folder gives
// the same outputs, messages and exit status whoever runs it.
#pragma once

#include "conversion.h"

#include <string>
#include <vector>

namespace velm::convert {

struct BatchSettings {
    raster::Format to = raster::Format::Velm;
    std::string outDir;     // empty: each output beside its input
    bool force = false;     // redo outputs that exist
    bool allPages = false;  // to the format, PBM or PNG: every page of a multi-page input, NAME-001.EXT on
};

struct BatchJob {
    enum class State {
        Convert,  // to be converted
        Exists,   // its output is there (without force): skipped
        Already,  // the input is in the target format: left as it is
        Unreadable,  // a folder (or an entry) of the walk that could not be read: failed, with its cause
    };
    std::string input, output;
    std::string cause;  // Unreadable: why
    State state = State::Convert;
    uint64_t bytes = 1;  // the input's size, its weight in a progress display
};

struct BatchPlan {
    BatchSettings settings;
    std::vector<BatchJob> jobs;
    // Folders the outputs would go in that are not there yet, deepest
    // first: made by the first output placed in them, removed by
    // finishBatch() where no output stayed.
    std::vector<std::string> newFolders;
};

// The plan of converting `items`: files as given, folders walked for images
// by their extension (hidden entries, temporaries and the output folder left
// out), in name order. An output goes beside its input, or under outDir at
// the input's path within the folder it was found in (a file given by name:
// outDir/NAME). A folder or entry of the walk that cannot be read is a job
// of its own, Unreadable, a failure of the run. Every output is known and
// checked before any work: throws UsageError (the tool's exit status 2) for
// no image files, standard input, a temporary of an interrupted run, two
// inputs onto one output, or an output onto an input; Error (exit status
// 1) once for a folder the outputs cannot be written in.
BatchPlan planBatch(const std::vector<std::string>& items, const BatchSettings& settings);

// The step of one job, on whichever worker runs it (it needs nothing of the
// plan but the names, so a worker that sees the same files at the same
// paths may run it): `input` into `output` in `to` (every page with
// allPages; a PDF's text with `ocr`, its images in `codec`), the output's folder made just before the output is placed.
// Throws as encodeFile and decodeFile do.
void convertBatchFile(const Filter& filter, const std::string& input, const std::string& output, raster::Format to,
                      bool allPages, const EncodeSettings& encode, const Hooks& hooks = {}, const OcrSettings& ocr = {},
                      std::optional<raster::PdfCodec> codec = std::nullopt, const raster::PdfMetadata& metadata = {});

// What a run of the plan did.
struct BatchTally {
    size_t converted = 0, skipped = 0, already = 0;
    std::vector<std::string> failed;  // inputs, in the plan's order
    size_t pagesWithoutText = 0;      // PDF pages the OCR engine refused or ran out of time on
};
// The tally of the plan's jobs whose step failed (by index): the rest were
// converted, skipped or left as they are.
BatchTally tallyBatch(const BatchPlan& plan, const std::vector<bool>& failedJobs);

// A line for a job done, for a verbose run: "IN -> OUT", "IN: skipped, OUT
// exists", "IN: already pbm, left as it is"; for an Unreadable one, its
// failure: "FOLDER: cannot read the folder: Permission denied".
std::string jobNote(const BatchPlan& plan, const BatchJob& job);
// The lines closing a run: "converted N, skipped N (exists; --force to
// redo), already FORMAT N, failed N", then "  failed: IN" for each failure.
std::string batchSummary(const BatchPlan& plan, const BatchTally& tally);
// "2 pages kept without text", or "1 of 3 pages ..." of a document of `of`.
std::string pagesWithoutTextNote(size_t pages, size_t of = 0);
// Removes the folders the plan made that hold no output (a run whose every
// file failed leaves no folder behind).
void finishBatch(const BatchPlan& plan);

}  // namespace velm::convert
