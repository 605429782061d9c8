/* A batch through the C entry (src/convert/face/c_batch.h) from a plain C program, told as
 * the tool tells it, for the tests that give one folder to every door:
 *     velm_batch_c_run --to FORMAT [-o OUT] [--force] [--all-pages] [--lenient] ITEM...
 * One file at a time; exit status 0, 1 (a file failed, or the outputs'
 * folder cannot be written) or 2 (the plan refused). */
#include "c_batch.h"

#include <stdio.h>
#include <string.h>

static void onWarning(void* user, const char* message) {
    (void)user;
    fprintf(stderr, "velm: %s\n", message);
}

int main(int argc, char** argv) {
    VelmBatchOptions options;
    velmBatchOptionsInit(&options, sizeof options);
    VelmConvertOptions convert;
    velmConvertOptionsInit(&convert, sizeof convert);
    convert.warn = onWarning;
    const char* items[256];
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--to") && i + 1 < argc) options.to = argv[++i];
        else if (!strcmp(argv[i], "-o") && i + 1 < argc) options.outputDir = argv[++i];
        else if (!strcmp(argv[i], "--force")) options.force = 1;
        else if (!strcmp(argv[i], "--all-pages")) options.allPages = 1;
        else if (!strcmp(argv[i], "--lenient")) convert.lenient = 1;
        else if (count < sizeof items / sizeof items[0]) items[count++] = argv[i];
    }
    convert.to = options.to;
    VelmFilter* filter = velmFilterLoad(NULL);
    if (!filter) {
        fprintf(stderr, "velm: %s\n", velmLastErrorMessage());
        return 1;
    }
    VelmBatch* batch = NULL;
    if (velmBatchPlan(items, count, &options, sizeof options, &batch) != VELM_OK) {
        fprintf(stderr, "velm: %s\n", velmLastErrorMessage());
        const int usage = velmLastErrorCode() == VELM_ERR_INVALID_ARGUMENT;
        velmFilterFree(filter);
        return usage ? 2 : 1;
    }
    for (size_t i = 0; i < velmBatchJobCount(batch); ++i) {
        VelmBatchJob job;
        velmBatchJobAt(batch, i, &job, sizeof job);
        if (job.state == VELM_BATCH_UNREADABLE) fprintf(stderr, "velm: %s\n", velmBatchNote(batch, i));
        if (job.state != VELM_BATCH_CONVERT) continue;
        if (velmBatchConvertFile(filter, job.input, job.output, options.allPages, &convert, sizeof convert) != VELM_OK) {
            fprintf(stderr, "velm: %s\n", velmLastErrorMessage());
            velmBatchFailed(batch, i);
        }
    }
    size_t failures = 0;
    fputs(velmBatchFinish(batch, &failures), stderr);
    velmBatchFree(batch);
    velmFilterFree(filter);
    return failures ? 1 : 0;
}
