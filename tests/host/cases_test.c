/* The shared front-end cases (tests/cases/cases.tsv) through the C
 * interface: describe, a read into pixels (and the same read through a pull
 * reader) and a check each give the table's result, cause and row. */
#include "velm/velm.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Turns each table row into calls on one shared filter and compares what they report with the
   row's expected columns as text. main splits a row into seven fields and picks the calls by the
   second; their outcome is written into an Answer, which expectAnswer matches against the fields.
   A mismatch is printed and added to this counter, and the run goes on, so one run shows all
   disagreements. The counter decides the exit status at the end. */
static int failures = 0;

/* Holds a result in the table's own spelling, with "-" where there is nothing to tell, so that
   comparing needs only strcmp. Text longer than its array is cut by snprintf. */
struct Answer {
    char code[64];
    char row[24];
    char size[48];
    char cause[512];
};

static void answerOk(struct Answer* a, const VelmInfo* info) {
    snprintf(a->code, sizeof a->code, "%s", velmCodeName(VELM_OK));
    snprintf(a->row, sizeof a->row, "-");
    snprintf(a->size, sizeof a->size, "%ux%u", (unsigned)info->width, (unsigned)info->height);
    snprintf(a->cause, sizeof a->cause, "-");
}

/* The last error as the table writes it. */
static void answerFailed(struct Answer* a, int32_t code) {
    snprintf(a->code, sizeof a->code, "%s", velmCodeName(code));
    if (velmLastErrorRow() >= 0) snprintf(a->row, sizeof a->row, "%lld", (long long)velmLastErrorRow());
    else snprintf(a->row, sizeof a->row, "-");
    snprintf(a->size, sizeof a->size, "-");
    snprintf(a->cause, sizeof a->cause, "%s", velmLastErrorCause());
    /* The code a call returns and the one kept as the last error must agree, since the row and
       cause above come from the latter. */
    if (velmLastErrorCode() != code) {
        fprintf(stderr, "the last error's code %d is not the result %d\n", velmLastErrorCode(), code);
        ++failures;
    }
}

static int32_t discardRow(void* user, uint32_t y, const uint8_t* row, size_t rowBytes) {
    (void)user, (void)y, (void)row, (void)rowBytes;
    return VELM_OK;
}

static void readInto(const VelmFilter* filter, const char* path, const VelmReadOptions* options,
                     struct Answer* a) {
    VelmInfo header;
    VelmInfo info;
    int32_t r = velmDescribe(filter, path, &header, sizeof header);
    /* Rows are packed one bit per pixel and rounded up to whole bytes: 20 by 3 pixels take 27 / 8
       = 3 bytes a row, 9 in all. The product is formed in 64 bits. */
    const uint64_t bytes = r == VELM_OK ? (uint64_t)(header.width + 7u) / 8u * header.height : 0;
    /* The limit is 1 MiB inclusive: 8192 by 1024 pixels are still held, one more row is not. */
    if (r == VELM_OK && bytes <= (1u << 20)) {
        /* malloc(0) may return NULL, so at least one byte is asked for. */
        uint8_t* pixels = malloc(bytes ? (size_t)bytes : 1);
        r = velmRead2(filter, path, pixels, (header.width + 7u) / 8u, (size_t)bytes, options, sizeof *options, &info,
                      sizeof info);
        free(pixels);
    } else {
        /* Pages too big to hold here: the rows are taken and dropped. */
        r = velmReadRows2(filter, path, options, sizeof *options, NULL, discardRow, NULL);
        /* No start callback is passed above, so the size has to come from the describe. */
        info = header;
    }
    if (r == VELM_OK) answerOk(a, &info);
    else answerFailed(a, r);
}

static void readThroughReader(const VelmFilter* filter, const char* path, const VelmReadOptions* options,
                              struct Answer* a) {
    VelmInfo info;
    VelmReader* reader = velmReaderOpen2(filter, path, options, sizeof *options, &info, sizeof info);
    if (!reader) {
        answerFailed(a, velmLastErrorCode());
        return;
    }
    /* The extra byte keeps the request above zero and makes the buffer longer than a packed row. */
    uint8_t* row = malloc((info.width + 7u) / 8u + 1u);
    int32_t r;
    /* Rows are overwritten one after another; the loop ends on VELM_DONE or on an error code, told
       apart below. */
    while ((r = velmReaderNext(reader, row, (info.width + 7u) / 8u + 1u)) == VELM_OK) {
    }
    if (r == VELM_DONE) answerOk(a, &info);
    else answerFailed(a, r);
    free(row);
    velmReaderClose(reader);
}

static void expectAnswer(const char* label, const char* how, const struct Answer* a, char* const* want) {
    /* A "-" in the size column means the size is not compared, even when the read succeeds. */
    const int sizeAsked = strcmp(want[5], "-") != 0;
    if (strcmp(a->code, want[3]) != 0 || strcmp(a->row, want[4]) != 0 || strcmp(a->cause, want[6]) != 0 ||
        (sizeAsked && strcmp(a->size, want[5]) != 0)) {
        fprintf(stderr, "%s (%s): got %s row %s size %s '%s', want %s row %s size %s '%s'\n", label, how, a->code,
                a->row, a->size, a->cause, want[3], want[4], want[5], want[6]);
        ++failures;
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s cases.tsv\n", argv[0]);
        return 2;
    }
    char dir[1024];
    /* File names in the table are relative to the table's own folder: "tests/cases/cases.tsv"
       gives "tests/cases", and a bare name gives ".". */
    snprintf(dir, sizeof dir, "%s", argv[1]);
    char* slash = strrchr(dir, '/');
    if (slash) *slash = 0;
    else snprintf(dir, sizeof dir, ".");

    FILE* table = fopen(argv[1], "r");
    if (!table) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    VelmFilter* filter = velmFilterLoad(NULL);
    if (!filter) {
        fprintf(stderr, "%s\n", velmLastErrorMessage());
        return 1;
    }
    char line[2048];
    int cases = 0;
    while (fgets(line, sizeof line, table)) {
        line[strcspn(line, "\r\n")] = 0;
        if (line[0] == 0 || line[0] == '#') continue;
        char* field[7];
        int n = 0;
        /* Cuts the line in place at its tabs, so the fields point into line and last until the
           next fgets. Adjacent tabs give an empty field, and text after a seventh tab is ignored.
           "a\tb" ends with n at 2, the break adding the last field. */
        for (char* p = line; n < 7; ++n) {
            field[n] = p;
            p = strchr(p, '\t');
            if (!p) {
                ++n;
                break;
            }
            *p++ = 0;
        }
        if (n != 7) {
            fprintf(stderr, "a case of %d fields: %s\n", n, line);
            ++failures;
            continue;
        }
        char path[2048], label[2048];
        snprintf(path, sizeof path, "%s/%s", dir, field[0]);
        snprintf(label, sizeof label, "%s %s max %s", field[0], field[1], field[2]);
        VelmReadOptions options;
        velmReadOptionsInit(filter, &options, sizeof options);
        /* The word "filter" keeps the limit that velmReadOptionsInit set; otherwise the column is
           a decimal pixel count. A describe takes no options, so there it shows only in the label. */
        if (strcmp(field[2], "filter") != 0) options.maxPixels = strtoull(field[2], NULL, 10);

        /* Reused by both reads of a row: answerOk and answerFailed each write all four texts, so
           nothing carries over. */
        struct Answer a;
        VelmInfo info;
        if (strcmp(field[1], "describe") == 0) {
            const int32_t r = velmDescribe(filter, path, &info, sizeof info);
            if (r == VELM_OK) answerOk(&a, &info);
            else answerFailed(&a, r);
            expectAnswer(label, "velmDescribe", &a, field);
        } else if (strcmp(field[1], "read") == 0) {
            readInto(filter, path, &options, &a);
            expectAnswer(label, "velmRead2", &a, field);
            readThroughReader(filter, path, &options, &a);
            expectAnswer(label, "velmReaderOpen2", &a, field);
        } else {
            const int32_t r = velmCheck(filter, path, &options, sizeof options, &info, sizeof info);
            if (r == VELM_OK) answerOk(&a, &info);
            else answerFailed(&a, r);
            expectAnswer(label, "velmCheck", &a, field);
        }
        ++cases;
    }
    fclose(table);
    velmFilterFree(filter);
    /* A table that is empty or cut short would otherwise pass with nothing compared. Rows are
       counted, not calls, so a read counts once. */
    if (cases < 30) {
        fprintf(stderr, "only %d cases\n", cases);
        ++failures;
    }
    if (failures) fprintf(stderr, "%d failure(s)\n", failures);
    else printf("%d cases agree\n", cases);
    return failures ? 1 : 0;
}
