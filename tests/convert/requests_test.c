/* The shared request cases (tests/cases/requests.tsv) through the C
 * interface: each rule between a conversion's options, and the output's
 * name, gives the table's code from velmConvert, and the same refusal from
 * velmConvertCheckOcr (the check before a batch) where the row's format is
 * its output's own. OPTIONS are the table's Python names, set here in the
 * record's fields. */
#include "case_table.h"
#include "velm/convert.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Mismatches are counted and the run goes on, so one run shows the result of the whole table; main
   turns a count above zero into exit status 1. */
static int failures = 0;

/* Writes page.pbm and converts it to page.velm with no options record, so that a row can name
   either as its input. A failure here ends the program, since the rows would then fail for lack of
   an input and not for the rule they test. */
static void makeInputs(const VelmFilter* filter, const char* dir) {
    /* Eight pixels a row is one byte a row, so the eight bytes after the header are the eight
       rows. The array also holds the literal's closing NUL, which the "sizeof page - 1" below
       keeps out of the file. */
    static const unsigned char page[] = "P4\n8 8\n\x81\x42\x24\x18\x18\x24\x42\x81";
    char pbm[1024], velm[1024];
    snprintf(pbm, sizeof pbm, "%s/page.pbm", dir);
    snprintf(velm, sizeof velm, "%s/page.velm", dir);
    FILE* f = fopen(pbm, "wb");
    /* fclose is part of the condition because buffered bytes may reach the disk only then: a full
       disk can show up there after fwrite has reported success. */
    if (!f || fwrite(page, 1, sizeof page - 1, f) != sizeof page - 1 || fclose(f) != 0) {
        fprintf(stderr, "cannot write %s\n", pbm);
        exit(1);
    }
    if (velmConvert(filter, pbm, velm, NULL, 0) != VELM_OK) {
        fprintf(stderr, "cannot make page.velm: %s\n", velmLastErrorMessage());
        exit(1);
    }
}

/* A value the record cannot say, being its field's "not given" marker
 * (ocrDpi 0): the field's option, checked as velmOptionCheck checks it. */
static int32_t markerOption = 0;
/* Read only while markerOption is not 0, so main has to reset the option alone between rows. */
static int64_t markerValue = 0;

/* Sets NAME=VALUE in the record; the value's text stays in `line`. */
static void setOption(VelmConvertOptions* o, char* name, char* value) {
    /* The record holds pointers into main's line buffer, so it must be used up before nextCase
       reads the next row over it. */
    if (strcmp(name, "to") == 0) o->to = value;
    else if (strcmp(name, "ocr") == 0) o->ocr = value;
    else if (strcmp(name, "ocr_data") == 0) o->ocrData = value;
    else if (strcmp(name, "sidecar") == 0) o->sidecar = value;
    else if (strcmp(name, "hocr") == 0) o->hocr = value;
    else if (strcmp(name, "alto") == 0) o->alto = value;
    else if (strcmp(name, "pdf_codec") == 0) o->pdfCodec = value;
    else if (strcmp(name, "pdfa") == 0) o->pdfa = atoi(value);
    else if (strcmp(name, "author") == 0) o->author = value;
    else if (strcmp(name, "subject") == 0) o->subject = value;
    else if (strcmp(name, "keywords") == 0) o->keywords = value;
    else if (strcmp(name, "ocr_dpi") == 0 && atoi(value) == VELM_RESOLUTION_NOT_GIVEN) {
        /* This branch has to stand before the plain ocr_dpi one. Stored in the record, the value
           would look like an option left out and the conversion would have nothing to refuse; main
           sends it to velmOptionCheck instead. */
        markerOption = VELM_OPTION_RESOLUTION;
        markerValue = atoi(value);
    } else if (strcmp(name, "ocr_dpi") == 0) o->ocrDpi = atoi(value);
    else if (strcmp(name, "xres") == 0) o->xResolution = atoi(value);
    else if (strcmp(name, "yres") == 0) o->yResolution = atoi(value);
    else if (strcmp(name, "resolution") == 0) o->xResolution = o->yResolution = atoi(value);
    else if (strcmp(name, "orientation") == 0) o->orientation = atoi(value);
    else if (strcmp(name, "colour0") == 0) o->colour0 = value;
    else if (strcmp(name, "colour1") == 0) o->colour1 = value;
    else if (strcmp(name, "skip_text") == 0) o->skipText = atoi(value);
    else if (strcmp(name, "redo_ocr") == 0) o->redoOcr = atoi(value);
    else if (strcmp(name, "rotate_pages") == 0) o->rotatePages = atoi(value);
    else {
        fprintf(stderr, "unknown option in the table: %s\n", name);
        exit(1);
    }
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s requests.tsv WORKDIR\n", argv[0]);
        return 2;
    }
    VelmFilter* filter = velmFilterLoad(NULL);
    if (!filter) {
        fprintf(stderr, "%s\n", velmLastErrorMessage());
        return 1;
    }
    makeInputs(filter, argv[2]);
    FILE* table = fopen(argv[1], "r");
    if (!table) {
        perror(argv[1]);
        return 1;
    }
    char line[1024];
    char* fields[4];
    int cases = 0;
    /* The fields are the input's name, the output's name, the options ("-" for none) and the name
       of the expected code. */
    while (nextCase(table, line, sizeof line, fields, 4)) {
        VelmConvertOptions o;
        velmConvertOptionsInit(&o, sizeof o);
        /* Left set from an earlier row, the marker would send this row to velmOptionCheck and its
           conversion would not run. */
        markerOption = 0;
        if (strcmp(fields[2], "-") != 0) {
            /* Options are parted at spaces, so a value cannot hold one. It can hold "=", because
               the name ends at the first: "author=a=b" sets author to "a=b". */
            for (char* option = strtok(fields[2], " "); option; option = strtok(NULL, " ")) {
                char* eq = strchr(option, '=');
                if (!eq) {
                    fprintf(stderr, "not NAME=VALUE: %s\n", option);
                    return 1;
                }
                *eq = '\0';
                setOption(&o, option, eq + 1);
            }
        }
        char in[1024], out[1024];
        snprintf(in, sizeof in, "%s/%s", argv[2], fields[0]);
        snprintf(out, sizeof out, "%s/%s", argv[2], fields[1]);
        /* An output left by an earlier row of the same name would pass for this row's and upset
           the existence check below. */
        remove(out);
        const int32_t r =
            markerOption ? velmOptionCheck(markerOption, markerValue, "ocrDpi") : velmConvert(filter, in, out, &o, sizeof o);
        char said[1024];
        /* Copied before velmConvertCheckOcr runs, so that the comparison below sets the
           conversion's words against the check's own. */
        snprintf(said, sizeof said, "%s", r == VELM_OK ? "" : velmLastErrorCause());
        if (strcmp(velmCodeName(r), fields[3]) != 0) {
            fprintf(stderr, "%s %s '%s': %s (%s), not %s\n", fields[0], fields[1], fields[2], velmCodeName(r), said,
                    fields[3]);
            ++failures;
        }
        FILE* f = fopen(out, "rb");
        /* The file must be there exactly when the result is VELM_OK. A marker row converts
           nothing, so it can pass only as a refusal. */
        if ((f != NULL) != (r == VELM_OK)) {
            fprintf(stderr, "%s %s: result %s, but the output %s\n", fields[0], fields[1], velmCodeName(r),
                    f ? "is there" : "is missing");
            ++failures;
        }
        if (f) fclose(f);
        /* The check before a batch, told the format the name says. */
        const char* ext = strrchr(fields[1], '.');
        /* The ending is compared with its case, and ".tif" becomes the format name "tiff". A name
           with no ending, or another one, gives NULL and leaves the row out of the second check. */
        const char* to = !ext ? NULL
                         : strcmp(ext, ".velm") == 0 ? "velm"
                         : strcmp(ext, ".pbm") == 0 ? "pbm"
                         : strcmp(ext, ".png") == 0 ? "png"
                         : strcmp(ext, ".tif") == 0 ? "tiff"
                         : strcmp(ext, ".pdf") == 0 ? "pdf"
                                                    : NULL;
        /* Only refused rows are compared. A row that sets "to" itself is left out, as its format
           may differ from the one its name says, and so is a marker row, whose value is not in the
           record. */
        if (r != VELM_OK && !o.to && to && !markerOption) {
            o.to = to;
            const int32_t checked = velmConvertCheckOcr(&o, sizeof o);
            if (checked != r || strcmp(velmLastErrorCause(), said) != 0) {
                fprintf(stderr, "%s %s '%s': the check says %s (%s), the conversion %s (%s)\n", fields[0], fields[1],
                        fields[2], velmCodeName(checked), velmLastErrorCause(), velmCodeName(r), said);
                ++failures;
            }
        }
        /* A row counts once here but can add several failures, so the failures printed may
           outnumber the cases. */
        ++cases;
    }
    fclose(table);
    velmFilterFree(filter);
    printf("%d cases, %d failures\n", cases, failures);
    return failures ? 1 : 0;
}
