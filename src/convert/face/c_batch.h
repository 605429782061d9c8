/* Converting many files through the C interface, as velm convert does: a
 * plan made once (which inputs, what each becomes, what is done already,
 * every output checked before any work), then one conversion per file,
 * which any worker that sees the same files at the same paths may run, then
 * the summary. The tool's convert runs the same plan, so the same folder
 * gives the same outputs, messages and exit status.
 *
 * Results, errors and threads as in velm/velm.h and velm/convert.h.
 */
#ifndef VELM_BATCH_H
#define VELM_BATCH_H

#include "velm/convert.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VelmBatchOptions {
    const char* to;         /* "velm", "pbm", "png", "tiff" or "pdf" (needed) */
    const char* outputDir;  /* null (default): each output beside its input; else under it, at the input's
                               path within the folder it was found in */
    int32_t force;          /* nonzero: redo outputs that exist */
    int32_t allPages;       /* nonzero, to "velm", "pbm" or "png": every page of a multi-page input, NAME-001.EXT on */
} VelmBatchOptions;

VELM_API void velmBatchOptionsInit(VelmBatchOptions* options, size_t optionsSize);

typedef struct VelmBatch VelmBatch;

/* Plans converting `items` (files, and folders: every image in them by its
 * extension, hidden entries and the output folder left out, in name order).
 * VELM_ERR_INVALID_ARGUMENT (the tool's exit status 2) for no image files,
 * "-", a temporary of an interrupted run, two inputs onto one output, or
 * an output onto an input (--force or not);
 * VELM_ERR_CREATE_FAILED (exit status 1) for a folder the outputs cannot be
 * written in, said once. *batch is null on failure. */
VELM_API int32_t velmBatchPlan(const char* const* items, size_t count, const VelmBatchOptions* options,
                               size_t optionsSize, VelmBatch** batch);
VELM_API void velmBatchFree(VelmBatch* batch);

#define VELM_BATCH_CONVERT 0 /* to be converted (velmBatchConvertFile) */
#define VELM_BATCH_EXISTS 1  /* its output is there: skipped */
#define VELM_BATCH_ALREADY 2 /* the input is in the target format: left as it is; no output */
#define VELM_BATCH_UNREADABLE 3 /* a folder (or entry) of the walk that could not be read: a failure of
                                   the run, counted in velmBatchFinish; velmBatchNote says why */

typedef struct VelmBatchJob {
    const char* input;   /* valid while the batch is */
    const char* output;  /* "" for VELM_BATCH_ALREADY */
    int32_t state;       /* VELM_BATCH_* */
    uint64_t bytes;      /* the input's size (at least 1), its weight in a progress display */
} VelmBatchJob;

VELM_API size_t velmBatchJobCount(const VelmBatch* batch);
VELM_API int32_t velmBatchJobAt(const VelmBatch* batch, size_t index, VelmBatchJob* job, size_t jobSize);

/* The step of one job: `input` into `output` as velmConvert converts it
 * (options->to names the target), every page of it with allPages, the
 * output's folder made just before the output is placed. Needs no batch. */
VELM_API int32_t velmBatchConvertFile(const VelmFilter* filter, const char* input, const char* output,
                                      int32_t allPages, const VelmConvertOptions* options, size_t optionsSize);

/* Records that job `index`'s step failed (its message was the caller's to
 * show); jobs not recorded count as converted. */
VELM_API int32_t velmBatchFailed(VelmBatch* batch, size_t index);
/* A line for job `index`, for a verbose run: "IN -> OUT", "IN: skipped, OUT
 * exists", "IN: already pbm, left as it is". Valid until the next call. */
VELM_API const char* velmBatchNote(VelmBatch* batch, size_t index);
/* Ends the run: removes the folders the plan made that hold no output, and
 * returns the closing lines ("converted N, skipped N, ..., failed N", then
 * "  failed: IN" for each), valid while the batch is. *failures (if given)
 * is the count of failed jobs: the exit status is 1 when it is not 0. */
VELM_API const char* velmBatchFinish(VelmBatch* batch, size_t* failures);

#ifdef __cplusplus
}
#endif

#endif
