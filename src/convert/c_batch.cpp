// The C entry to batches: the plan of src/convert/batch.h behind a handle.
#include "batch.h"
#include "c_convert.h"
#include "c_batch.h"
#include "c_bridge.hpp"

#include <algorithm>
#include <cstring>

using namespace velm;
using namespace velm::convert;

// A handle holds a plan, one failed flag for each of its jobs at the same index, and the last note
// and summary handed out. The caller makes it with velmBatchPlan, reads the jobs by index,
// converts files through velmBatchConvertFile, which takes names and not the handle, marks
// failures with velmBatchFailed, then calls velmBatchFinish and last velmBatchFree. The strings
// returned from a handle point into it, so they end with it.
struct VelmBatch {
    BatchPlan plan;
    std::vector<bool> failed;
    std::string note, summary;
};

namespace {

[[noreturn]] void invalid(const std::string& cause) { throw Error(VELM_ERR_INVALID_ARGUMENT, "", cause); }

const BatchJob& jobOf(const VelmBatch* batch, size_t index) {
    if (!batch) invalid("no batch");
    if (index >= batch->plan.jobs.size())
        invalid("job " + std::to_string(index) + " of a batch of " + std::to_string(batch->plan.jobs.size()));
    return batch->plan.jobs[index];
}

}  // namespace

extern "C" {

void velmBatchOptionsInit(VelmBatchOptions* options, size_t optionsSize) {
    if (!options) return;
    VelmBatchOptions d{};
    // Writes no more than the caller's record holds: bytes past optionsSize, or past this
    // library's own record, are left untouched.
    std::memcpy(options, &d, std::min(optionsSize, sizeof d));
}

int32_t velmBatchPlan(const char* const* items, size_t count, const VelmBatchOptions* options, size_t optionsSize,
                      VelmBatch** batch) {
    // Cleared before anything can fail, so after an error the caller holds null, which
    // velmBatchFree accepts.
    if (batch) *batch = nullptr;
    return guardedCall([&] {
        if (!batch || (count && !items)) invalid("the items and a place for the batch are needed");
        VelmBatchOptions o;
        velmBatchOptionsInit(&o, sizeof o);
        // Laid over the defaults, so fields a shorter record lacks keep them.
        if (options) std::memcpy(&o, options, std::min(optionsSize, sizeof o));
        if (!o.to) invalid("a batch needs a target format");
        // The format named as every door's check names it.
        ConversionRequest request;
        request.to = o.to;
        std::optional<raster::Format> to;
        try {
            to = checkRequest(request).to;
        } catch (const UsageError& e) {
            // UsageError is no velm::Error and carries no code; rethrown here, it keeps its words
            // and gains VELM_ERR_INVALID_ARGUMENT.
            invalid(e.what());
        }
        std::vector<std::string> given;
        for (size_t i = 0; i < count; ++i) {
            if (!items[i]) invalid("item " + std::to_string(i) + " is null");
            given.emplace_back(items[i]);
        }
        // Owned here until the last step, so a plan that throws frees the handle.
        auto made = std::make_unique<VelmBatch>();
        try {
            made->plan = planBatch(given, BatchSettings{*to, o.outputDir ? o.outputDir : "", o.force != 0, o.allPages != 0});
        } catch (const UsageError& e) {
            invalid(e.what());
        }
        // Sized once to the jobs, so the bounds check in jobOf covers the flags too.
        made->failed.assign(made->plan.jobs.size(), false);
        *batch = made.release();
    });
}

void velmBatchFree(VelmBatch* batch) { delete batch; }

int32_t velmBatchConvertFile(const VelmFilter* filter, const char* input, const char* output, int32_t allPages,
                             const VelmConvertOptions* options, size_t optionsSize) {
    return convertWith(filter, input, output, options, optionsSize, allPages != 0);
}

size_t velmBatchJobCount(const VelmBatch* batch) { return batch ? batch->plan.jobs.size() : 0; }

int32_t velmBatchJobAt(const VelmBatch* batch, size_t index, VelmBatchJob* job, size_t jobSize) {
    return guardedCall([&] {
        const BatchJob& j = jobOf(batch, index);
        if (!job) invalid("no record for the job");
        VelmBatchJob r{};
        r.input = j.input.c_str();
        r.output = j.output.c_str();
        // The last arm takes whatever is left, today Already alone; a new state needs an arm of
        // its own or is reported as that.
        r.state = j.state == BatchJob::State::Convert      ? VELM_BATCH_CONVERT
                  : j.state == BatchJob::State::Exists     ? VELM_BATCH_EXISTS
                  : j.state == BatchJob::State::Unreadable ? VELM_BATCH_UNREADABLE
                                                           : VELM_BATCH_ALREADY;
        r.bytes = j.bytes;
        std::memcpy(job, &r, std::min(jobSize, sizeof r));
    });
}

int32_t velmBatchFailed(VelmBatch* batch, size_t index) {
    return guardedCall([&] {
        jobOf(batch, index);
        // Neighbouring flags of a vector<bool> share storage, so threads marking different jobs of
        // one handle must take turns.
        batch->failed[index] = true;
    });
}

const char* velmBatchNote(VelmBatch* batch, size_t index) {
    if (!batch || index >= batch->plan.jobs.size()) return "";
    // Replaces the text of the previous note, so a caller copies one before asking for the next.
    batch->note = jobNote(batch->plan, batch->plan.jobs[index]);
    return batch->note.c_str();
}

const char* velmBatchFinish(VelmBatch* batch, size_t* failures) {
    if (failures) *failures = 0;
    if (!batch) return "";
    finishBatch(batch->plan);
    const BatchTally tally = tallyBatch(batch->plan, batch->failed);
    if (failures) *failures = tally.failed.size();
    batch->summary = batchSummary(batch->plan, tally);
    return batch->summary.c_str();
}

}  // extern "C"
