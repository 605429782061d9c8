/* velmConvert from a plain C program: a PBM to the format and back, byte for
 * byte what went in; options that do not fit refused with the invalid
 * argument code and nothing written; a warning reaching the caller's sink. */
#include "velm/convert.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;
#define CHECK(cond)                                                          \
    do {                                                                     \
        if (!(cond)) {                                                       \
            fprintf(stderr, "%s:%d: %s (%s)\n", __FILE__, __LINE__, #cond,   \
                    velmLastErrorMessage());                                 \
            ++failures;                                                      \
        }                                                                    \
    } while (0)

static long readAll(const char* path, unsigned char* buf, long size) {
    FILE* f = fopen(path, "rb");
    if (!f) return -1;
    long n = (long)fread(buf, 1, (size_t)size, f);
    fclose(f);
    return n;
}

static int warnings = 0;
static void onWarning(void* user, const char* message) {
    (void)user;
    if (strstr(message, "cut.velm")) ++warnings;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    char in[4096], out[4096], back[4096], cut[4096], kept[4096];
    snprintf(in, sizeof in, "%s/c-convert.pbm", argv[1]);
    snprintf(out, sizeof out, "%s/c-convert.velm", argv[1]);
    snprintf(back, sizeof back, "%s/c-convert-back.pbm", argv[1]);
    snprintf(cut, sizeof cut, "%s/cut.velm", argv[1]);
    snprintf(kept, sizeof kept, "%s/kept.pbm", argv[1]);

    /* A 21 x 3 page of stripes. */
    static const unsigned char page[] = "P4\n21 3\n\xF0\x0F\xA8\x55\xAA\x50\xFF\x00\x08";
    FILE* f = fopen(in, "wb");
    fwrite(page, 1, sizeof page - 1, f);
    fclose(f);

    VelmFilter* filter = velmFilterLoad(NULL);
    CHECK(filter != NULL);
    if (!filter) return 1;

    VelmConvertOptions options;
    velmConvertOptionsInit(&options, sizeof options);
    CHECK(options.to == NULL && options.threshold == -1 && options.page == -1);
    options.colour1 = "#008";
    CHECK(velmConvert(filter, in, out, &options, sizeof options) == VELM_OK);
    VelmInfo info;
    CHECK(velmDescribe(filter, out, &info, sizeof info) == VELM_OK);
    CHECK(info.width == 21 && info.height == 3 && info.colours[1].b == 0x88);

    velmConvertOptionsInit(&options, sizeof options);
    CHECK(velmConvert(filter, out, back, &options, sizeof options) == VELM_OK);
    unsigned char got[64];
    long n = readAll(back, got, sizeof got);
    CHECK(n == (long)sizeof page - 1 && memcmp(got, page, sizeof page - 1) == 0);

    /* Refusals: nothing is written. */
    remove(back);
    options.colour0 = "#12345";
    CHECK(velmConvert(filter, out, back, &options, sizeof options) == VELM_ERR_INVALID_ARGUMENT);
    CHECK(strstr(velmLastErrorMessage(), "not a colour") != NULL);
    velmConvertOptionsInit(&options, sizeof options);
    options.to = "gif";
    CHECK(velmConvert(filter, out, back, &options, sizeof options) == VELM_ERR_INVALID_ARGUMENT);
    options.to = "velm";
    options.page = 1;
    CHECK(velmConvert(filter, in, back, &options, sizeof options) == VELM_ERR_INVALID_ARGUMENT);
    CHECK(readAll(back, got, sizeof got) < 0);

    /* An input that is not there cannot be opened, as the host says of it. */
    velmConvertOptionsInit(&options, sizeof options);
    CHECK(velmConvert(filter, "no-such-input.pbm", back, &options, sizeof options) == VELM_ERR_OPEN_FAILED);
    CHECK(strcmp(velmLastErrorPath(), "no-such-input.pbm") == 0);
    CHECK(strstr(velmLastErrorMessage(), "no such file") != NULL);

    /* A cut stream: refused, or kept with a warning to the caller's sink. */
    unsigned char whole[256];
    n = readAll(out, whole, sizeof whole);
    f = fopen(cut, "wb");
    fwrite(whole, 1, (size_t)n - 4, f);
    fclose(f);
    velmConvertOptionsInit(&options, sizeof options);
    CHECK(velmConvert(filter, cut, kept, &options, sizeof options) == VELM_ERR_READ_FAILED);
    CHECK(strstr(velmLastErrorPath(), "cut.velm") != NULL);
    options.lenient = 1;
    options.warn = onWarning;
    CHECK(velmConvert(filter, cut, kept, &options, sizeof options) == VELM_OK);
    CHECK(warnings == 1);

    /* Text under a PDF's pages: what cannot be recognised is refused before
     * anything is written, whether the OCR library is there or not. */
    char pdf[4096];
    snprintf(pdf, sizeof pdf, "%s/c-convert.pdf", argv[1]);
    velmConvertOptionsInit(&options, sizeof options);
    CHECK(options.ocr == NULL && options.ocrDpi == 0 && options.ocrData == NULL && options.ocrTimeout == 0);
    options.ocr = "eng";
    options.ocrTimeout = -1;
    CHECK(velmConvert(filter, out, pdf, &options, sizeof options) == VELM_ERR_INVALID_ARGUMENT);
    options.ocr = NULL;
    options.ocrTimeout = 5;
    CHECK(velmConvert(filter, out, pdf, &options, sizeof options) == VELM_ERR_INVALID_ARGUMENT);
    options.ocrTimeout = 0;
    /* Files of the text beside the PDF need text, each a name of its own. */
    CHECK(options.sidecar == NULL && options.hocr == NULL && options.alto == NULL);
    options.sidecar = "c-convert.txt";
    CHECK(velmConvert(filter, out, pdf, &options, sizeof options) == VELM_ERR_INVALID_ARGUMENT);
    CHECK(strstr(velmLastErrorMessage(), "sidecar goes only with ocr") != NULL);
    options.ocr = "eng";
    options.alto = options.sidecar;
    CHECK(velmConvert(filter, out, pdf, &options, sizeof options) == VELM_ERR_INVALID_ARGUMENT);
    CHECK(strstr(velmLastErrorMessage(), "also given to sidecar") != NULL);
    options.sidecar = options.alto = NULL;
    options.ocr = "../eng";
    CHECK(velmConvert(filter, out, pdf, &options, sizeof options) == VELM_ERR_INVALID_ARGUMENT);
    options.ocr = "";
    CHECK(velmConvert(filter, out, pdf, &options, sizeof options) == VELM_ERR_INVALID_ARGUMENT);
    options.ocr = "eng+osd";
    CHECK(velmConvert(filter, out, pdf, &options, sizeof options) == VELM_ERR_INVALID_ARGUMENT);
    /* A language without data names what is installed, never a package
     * Debian lacks; without the OCR parts, what is missing. */
    options.ocr = "xyz";
    const int32_t missing = velmConvert(filter, out, pdf, &options, sizeof options);
    CHECK((missing == VELM_ERR_INVALID_ARGUMENT && strstr(velmLastErrorMessage(), "no OCR data for language") != NULL &&
           strstr(velmLastErrorMessage(), "tesseract-ocr-xyz") == NULL) ||
          (missing == VELM_ERR_NO_OCR && (strstr(velmLastErrorMessage(), "not installed") != NULL ||
                                          strstr(velmLastErrorMessage(), "built without") != NULL)));
    options.ocr = "eng";
    CHECK(velmConvert(filter, out, back, &options, sizeof options) == VELM_ERR_INVALID_ARGUMENT);
    velmConvertOptionsInit(&options, sizeof options);
    options.ocrDpi = 300;
    CHECK(velmConvert(filter, out, pdf, &options, sizeof options) == VELM_ERR_INVALID_ARGUMENT);
    CHECK(readAll(pdf, got, sizeof got) < 0);

    velmFilterFree(filter);
    remove(in), remove(out), remove(back), remove(cut), remove(kept);
    if (failures) fprintf(stderr, "%d failures\n", failures);
    return failures ? 1 : 0;
}
