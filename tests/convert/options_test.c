/* The shared option cases (tests/cases/options.tsv) through the C
 * interface: each value in its field of a VelmConvertOptions, converting the
 * table's input with velmConvert, gives the table's code. A value the field
 * cannot carry (past 32 bits) or that is the field's own "not given" marker
 * goes to velmOptionCheck with the range the conversion holds the field to:
 * the record cannot say it, and the check must still refuse it. */
#include "case_table.h"
#include "velm/convert.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

static void writeFile(const char* dir, const char* name, const void* data, size_t size) {
    char path[1024];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    FILE* f = fopen(path, "wb");
    if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) {
        fprintf(stderr, "cannot write %s\n", path);
        exit(1);
    }
}

/* The table's inputs (see its comments), made here. */
static void makeInputs(const VelmFilter* filter, const char* dir) {
    static const unsigned char page[] = "P4\n8 8\n\x81\x42\x24\x18\x18\x24\x42\x81";
    static const unsigned char grey[] = "P5\n4 1\n255\n\x00\x55\xaa\xff";
    writeFile(dir, "page.pbm", page, sizeof page - 1);
    writeFile(dir, "grey.pgm", grey, sizeof grey - 1);
    const char head[] = "P4\n70000 1\n";
    unsigned char* wide = malloc(sizeof head - 1 + 8750);
    memcpy(wide, head, sizeof head - 1);
    memset(wide + sizeof head - 1, 0xF0, 8750);
    writeFile(dir, "wide.pbm", wide, sizeof head - 1 + 8750);
    free(wide);
    char in[1024], velm[1024], tif[1024];
    snprintf(in, sizeof in, "%s/page.pbm", dir);
    snprintf(velm, sizeof velm, "%s/page.velm", dir);
    snprintf(tif, sizeof tif, "%s/page.tif", dir);
    if (velmConvert(filter, in, velm, NULL, 0) != VELM_OK || velmConvert(filter, velm, tif, NULL, 0) != VELM_OK) {
        fprintf(stderr, "cannot make page.tif: %s\n", velmLastErrorMessage());
        exit(1);
    }
}

/* The option's field in the record, or its check where the record cannot
 * carry the value. */
static int32_t run(const VelmFilter* filter, const char* dir, const char* option, const char* input,
                   const char* value) {
    VelmConvertOptions o;
    velmConvertOptionsInit(&o, sizeof o);
    const int given = strcmp(value, "-") != 0;
    char* end = NULL;
    errno = 0;
    const long long n = given ? strtoll(value, &end, 10) : 0;
    const int number = given && strcmp(option, "colour0") != 0;
    /* The record holds the limit in 64 bits without sign: one past 2^63 - 1
     * goes in as it is, for the conversion to refuse; one past 2^64 - 1 the
     * record cannot carry, and C cannot say. */
    if (given && strcmp(option, "max_pixels") == 0 && errno == ERANGE && value[0] != '-') {
        errno = 0;
        const unsigned long long big = strtoull(value, &end, 10);
        if (errno == ERANGE) return INT32_MIN;
        VelmConvertOptions o;
        velmConvertOptionsInit(&o, sizeof o);
        o.maxPixels = big;
        char in[1024], out[1024];
        snprintf(in, sizeof in, "%s/%s", dir, input);
        snprintf(out, sizeof out, "%s/out.velm", dir);
        const int32_t r = velmConvert(filter, in, out, &o, sizeof o);
        if (r != VELM_OK && strstr(velmLastErrorCause(), value) == NULL) {
            fprintf(stderr, "max_pixels %s: the refusal does not name it: %s\n", value, velmLastErrorCause());
            ++failures;
        }
        return r;
    }
    if (number && (errno != 0 || *end != '\0')) {
        fprintf(stderr, "%s: not a number in the table: %s\n", option, value);
        exit(1);
    }
    int32_t checkAs = 0;
    if (!given) {
    } else if (strcmp(option, "threshold") == 0) {
        if (n == VELM_THRESHOLD_NOT_GIVEN || n < INT32_MIN || n > INT32_MAX) checkAs = VELM_OPTION_THRESHOLD;
        else o.threshold = (int32_t)n;
    } else if (strcmp(option, "page") == 0) {
        if (n == VELM_PAGE_NOT_GIVEN) checkAs = VELM_OPTION_PAGE;
        else o.page = n;
    } else if (strcmp(option, "xres") == 0) {
        if (n == VELM_RESOLUTION_NOT_GIVEN || n < INT32_MIN || n > INT32_MAX)
            checkAs = VELM_OPTION_LONG_HEADER_RESOLUTION;
        else o.xResolution = (int32_t)n;
    } else if (strcmp(option, "orientation") == 0) {
        if (n == VELM_ORIENTATION_NOT_GIVEN || n < INT32_MIN || n > INT32_MAX) checkAs = VELM_OPTION_ORIENTATION;
        else o.orientation = (int32_t)n;
    } else if (strcmp(option, "max_pixels") == 0) {
        /* The record holds the limit without sign: a negative one is
         * checked as a front end checks what its caller gives. */
        if (n < 0) checkAs = VELM_OPTION_MAX_PIXELS;
        else o.maxPixels = (uint64_t)n;
    } else if (strcmp(option, "colour0") == 0) {
        o.colour0 = value;
    } else {
        fprintf(stderr, "unknown option in the table: %s\n", option);
        exit(1);
    }
    if (checkAs) return velmOptionCheck(checkAs, n, option);
    char in[1024], out[1024];
    snprintf(in, sizeof in, "%s/%s", dir, input);
    snprintf(out, sizeof out, "%s/out.velm", dir);
    remove(out);
    const int32_t r = velmConvert(filter, in, out, &o, sizeof o);
    FILE* f = fopen(out, "rb");
    if ((f != NULL) != (r == VELM_OK)) {
        fprintf(stderr, "%s %s: result %s, but the output %s\n", option, value, velmCodeName(r),
                f ? "is there" : "is missing");
        ++failures;
    }
    if (f) fclose(f);
    return r;
}

#define CHECK(c)                                                      \
    do {                                                              \
        if (!(c)) {                                                   \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #c); \
            ++failures;                                               \
        }                                                             \
    } while (0)

/* The query itself: the table's ranges, a record filled only as far as the
 * caller's size, a number that names no option, colour text. */
static void queries(void) {
    VelmBounds b = {-9, -9};
    CHECK(velmOptionBounds(VELM_OPTION_THRESHOLD, &b, sizeof b) == VELM_OK && b.lower == VELM_MIN_THRESHOLD &&
          b.upper == VELM_MAX_THRESHOLD);
    CHECK(velmOptionBounds(VELM_OPTION_LONG_HEADER_RESOLUTION, &b, sizeof b) == VELM_OK && b.lower == 1 &&
          b.upper == 2147483647);
    VelmBounds half = {-9, -9};
    CHECK(velmOptionBounds(VELM_OPTION_PAGE, &half, sizeof half.lower) == VELM_OK && half.lower == 0 &&
          half.upper == -9);
    CHECK(velmOptionBounds(0, &b, sizeof b) == VELM_ERR_INVALID_ARGUMENT);
    CHECK(velmOptionCheck(99, 1, "x") == VELM_ERR_INVALID_ARGUMENT);
    CHECK(velmOptionCheck(VELM_OPTION_ORIENTATION, 9, "orientation") == VELM_ERR_INVALID_ARGUMENT &&
          strcmp(velmLastErrorMessage(), "orientation must be 1 to 8, not 9") == 0);
    CHECK(velmOptionCheck(VELM_OPTION_ORIENTATION, 8, "orientation") == VELM_OK);
    VelmColour c = {1, 2, 3};
    CHECK(velmParseColour("ff8000", &c) == VELM_OK && c.r == 255 && c.g == 128 && c.b == 0);
    CHECK(velmParseColour("#Fff", &c) == VELM_OK && c.r == 255 && c.g == 255 && c.b == 255);
    CHECK(velmParseColour(" #ff8000", &c) == VELM_ERR_INVALID_ARGUMENT &&
          strcmp(velmLastErrorCause(), "not a colour:  #ff8000") == 0);
    CHECK(velmParseColour(NULL, &c) == VELM_ERR_INVALID_ARGUMENT);
    /* The defaults a write and a conversion start from. */
    VelmWriteOptions w;
    velmWriteOptionsInit(&w, sizeof w);
    CHECK(w.xResolution == VELM_DEFAULT_RESOLUTION && w.yResolution == VELM_DEFAULT_RESOLUTION &&
          w.orientation == VELM_DEFAULT_ORIENTATION);
    VelmConvertOptions o;
    velmConvertOptionsInit(&o, sizeof o);
    CHECK(o.threshold == VELM_THRESHOLD_NOT_GIVEN && o.page == VELM_PAGE_NOT_GIVEN &&
          o.xResolution == VELM_RESOLUTION_NOT_GIVEN && o.orientation == VELM_ORIENTATION_NOT_GIVEN &&
          o.maxPixels == VELM_DEFAULT_MAX_PIXELS);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s options.tsv WORKDIR\n", argv[0]);
        return 2;
    }
    VelmFilter* filter = velmFilterLoad(NULL);
    if (!filter) {
        fprintf(stderr, "%s\n", velmLastErrorMessage());
        return 1;
    }
    queries();
    makeInputs(filter, argv[2]);
    /* What only the format stores is refused for the others, not dropped. */
    {
        char in[1024], out[1024];
        snprintf(in, sizeof in, "%s/page.velm", argv[2]);
        snprintf(out, sizeof out, "%s/page-out.pbm", argv[2]);
        remove(out);
        VelmConvertOptions o;
        velmConvertOptionsInit(&o, sizeof o);
        o.xResolution = 300;
        CHECK(velmConvert(filter, in, out, &o, sizeof o) == VELM_ERR_INVALID_ARGUMENT);
        velmConvertOptionsInit(&o, sizeof o);
        o.colour1 = "black";
        CHECK(velmConvert(filter, in, out, &o, sizeof o) == VELM_ERR_INVALID_ARGUMENT);
        FILE* f = fopen(out, "rb");
        CHECK(f == NULL);
        if (f) fclose(f);
        velmConvertOptionsInit(&o, sizeof o);
        CHECK(velmConvert(filter, in, out, &o, sizeof o) == VELM_OK);
        /* A PDF image codec only for a PDF, and only one it has. */
        char pdf[1024];
        snprintf(pdf, sizeof pdf, "%s/page-out.pdf", argv[2]);
        remove(out);
        remove(pdf);
        velmConvertOptionsInit(&o, sizeof o);
        CHECK(o.pdfCodec == NULL);
        o.pdfCodec = "jbig2";
        CHECK(velmConvert(filter, in, out, &o, sizeof o) == VELM_ERR_INVALID_ARGUMENT &&
              strstr(velmLastErrorCause(), "pdfCodec is stored only in a conversion to PDF") != NULL);
        f = fopen(out, "rb");
        CHECK(f == NULL);
        if (f) fclose(f);
        o.pdfCodec = "jpeg";
        CHECK(velmConvert(filter, in, pdf, &o, sizeof o) == VELM_ERR_INVALID_ARGUMENT &&
              strcmp(velmLastErrorCause(), "unknown PDF codec: jpeg (g4 or jbig2)") == 0);
        o.pdfCodec = "jbig2";
        CHECK(velmConvert(filter, in, pdf, &o, sizeof o) == VELM_OK);
        f = fopen(pdf, "rb");
        char head[5] = {0};
        CHECK(f != NULL && fread(head, 1, 4, f) == 4 && strcmp(head, "%PDF") == 0);
        if (f) fclose(f);
    }
    FILE* table = fopen(argv[1], "r");
    if (!table) {
        perror(argv[1]);
        return 1;
    }
    char line[1024];
    char* fields[4];
    int cases = 0;
    while (nextCase(table, line, sizeof line, fields, 4)) {
        const int32_t r = run(filter, argv[2], fields[0], fields[1], fields[2]);
        if (r == INT32_MIN) continue; /* a value the record cannot carry */
        if (strcmp(velmCodeName(r), fields[3]) != 0) {
            fprintf(stderr, "%s %s '%s': %s (%s), not %s\n", fields[0], fields[1], fields[2], velmCodeName(r),
                    r == VELM_OK ? "" : velmLastErrorMessage(), fields[3]);
            ++failures;
        }
        ++cases;
    }
    fclose(table);
    velmFilterFree(filter);
    printf("%d cases, %d failures\n", cases, failures);
    return failures ? 1 : 0;
}
