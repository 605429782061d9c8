/* The C interface from a plain C program: every operation on a file and in
 * memory, the errors a caller sees, and the kernel's books balanced after. */
#include "kernel_control.h"
#include "velm/memory_files.h"
#include "velm/velm.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

#define CHECK(cond)                                                                   \
    do {                                                                              \
        if (!(cond)) {                                                                \
            fprintf(stderr, "%s:%d: failed: %s (last error: %s %s)\n", __FILE__, __LINE__, #cond, \
                    velmLastErrorName(), velmLastErrorMessage());                     \
            ++failures;                                                               \
        }                                                                             \
    } while (0)

enum { W = 77, H = 41, ROW = (W + 7) / 8, STRIDE = ROW + 5 };

/* A pattern with runs of every length and rows unlike their neighbours. */
static void makePage(uint8_t* pixels, size_t stride) {
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            if (((x * 7 + y * 3) % 11) < (y % 5) + 1 || x == y)
                pixels[y * stride + x / 8] |= (uint8_t)(0x80u >> (x % 8));
}

static int samePixels(const uint8_t* a, size_t strideA, const uint8_t* b, size_t strideB) {
    for (uint32_t y = 0; y < H; ++y)
        if (memcmp(a + y * strideA, b + y * strideB, ROW) != 0) return 0;
    return 1;
}

struct Rows {
    uint8_t pixels[H * ROW];
    uint32_t seen;
    uint32_t stopAt;
};

static int32_t takeRow(void* user, uint32_t y, const uint8_t* row, size_t rowBytes) {
    struct Rows* rows = (struct Rows*)user;
    if (rowBytes != ROW || y != rows->seen) return -1;
    memcpy(rows->pixels + y * ROW, row, rowBytes);
    ++rows->seen;
    return y + 1 == rows->stopAt ? 0 : VELM_OK;
}

static int32_t giveRow(void* user, uint32_t y, uint8_t* row, size_t rowBytes) {
    memcpy(row, (const uint8_t*)user + y * STRIDE, rowBytes);
    return VELM_OK;
}

static uint8_t* readAll(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    uint8_t* bytes = malloc((size_t)n + 1);
    *size = fread(bytes, 1, (size_t)n, f);
    fclose(f);
    return bytes;
}

int main(int argc, char** argv) {
    const char* dir = argc > 1 ? argv[1] : ".";
    char path[4096], missing[4096];
    snprintf(path, sizeof path, "%s/c-api-page.velm", dir);
    snprintf(missing, sizeof missing, "%s/no-such-dir/x.velm", dir);

    VelmFilter* filter = velmFilterLoad(NULL);
    CHECK(filter != NULL);
    if (!filter) return 1;

    static uint8_t page[H * STRIDE];
    makePage(page, STRIDE);
    VelmWriteOptions options;
    velmWriteOptionsInit(&options, sizeof options);
    options.xResolution = 300;
    options.yResolution = 150;
    options.colours[0] = (VelmColour){250, 240, 200};
    options.colours[1] = (VelmColour){0, 0, 128};

    /* A file from a buffer with a stride wider than a row. */
    CHECK(velmWrite(filter, path, W, H, page, STRIDE, sizeof page, &options, sizeof options) == VELM_OK);
    VelmInfo info;
    CHECK(velmDescribe(filter, path, &info, sizeof info) == VELM_OK);
    CHECK(info.width == W && info.height == H && info.bitsPerPixel == 1);
    CHECK(info.xResolution == 300 && info.yResolution == 150 && info.orientation == 1);
    CHECK(info.headerKind == VELM_HEADER_SHORT);
    CHECK(info.colours[0].r == 250 && info.colours[0].b == 200 && info.colours[1].b == 128);
    CHECK(info.fileSize == info.streamSize + 28 && info.streamSize > 0);

    /* An older caller's shorter record: only what it knows is filled. */
    VelmInfo shortInfo;
    memset(&shortInfo, 0xAB, sizeof shortInfo);
    CHECK(velmDescribe(filter, path, &shortInfo, 12) == VELM_OK);
    CHECK(shortInfo.width == W && shortInfo.height == H && shortInfo.xResolution != 300);

    /* Whole image, another stride. */
    static uint8_t back[H * (ROW + 1)];
    CHECK(velmRead(filter, path, back, ROW + 1, sizeof back, &info, sizeof info) == VELM_OK);
    CHECK(samePixels(page, STRIDE, back, ROW + 1));
    CHECK(velmRead(filter, path, back, ROW + 1, sizeof back - 2, NULL, 0) == VELM_ERR_BUFFER_TOO_SMALL);
    CHECK(velmRead(filter, path, back, ROW - 1, sizeof back, NULL, 0) == VELM_ERR_BUFFER_TOO_SMALL);

    /* Row by row through a callback, and a callback that stops. */
    struct Rows rows;
    memset(&rows, 0, sizeof rows);
    CHECK(velmReadRows(filter, path, NULL, takeRow, &rows) == VELM_OK);
    CHECK(rows.seen == H && samePixels(page, STRIDE, rows.pixels, ROW));
    memset(&rows, 0, sizeof rows);
    rows.stopAt = 10;
    CHECK(velmReadRows(filter, path, NULL, takeRow, &rows) == VELM_ERR_STOPPED);
    CHECK(velmLastErrorRow() == 9 && strstr(velmLastErrorMessage(), "c-api-page.velm") != NULL);

    /* Row by row on request, and a reader closed halfway. */
    VelmReader* reader = velmReaderOpen(filter, path, &info, sizeof info);
    CHECK(reader != NULL && info.height == H);
    uint8_t row[ROW];
    int ok = 1;
    for (uint32_t y = 0; reader && y < H; ++y)
        ok &= velmReaderNext(reader, row, sizeof row) == VELM_OK && memcmp(row, page + y * STRIDE, ROW) == 0;
    CHECK(ok);
    CHECK(reader && velmReaderNext(reader, row, sizeof row) == VELM_DONE);
    CHECK(reader && velmReaderNext(reader, row, sizeof row) == VELM_DONE);
    velmReaderClose(reader);
    reader = velmReaderOpen(filter, path, NULL, 0);
    CHECK(reader && velmReaderNext(reader, row, sizeof row) == VELM_OK);
    CHECK(reader && velmReaderNext(reader, row, 1) == VELM_ERR_BUFFER_TOO_SMALL);
    velmReaderClose(reader);

    /* Memory in and out: the same bytes as the file. */
    size_t fileSize = 0;
    uint8_t* fileBytes = readAll(path, &fileSize);
    CHECK(fileBytes != NULL);
    VelmMemory* out = velmMemoryCreate("encoded page");
    CHECK(velmWriteRows(filter, velmMemoryName(out), W, H, giveRow, page, &options, sizeof options) == VELM_OK);
    const uint8_t* data = NULL;
    size_t size = 0;
    CHECK(velmMemoryContents(out, &data, &size) == VELM_OK);
    CHECK(size == fileSize && memcmp(data, fileBytes, size) == 0);
    VelmMemory* in = velmMemoryWrap(fileBytes, fileSize, "page bytes");
    CHECK(velmDescribe(filter, velmMemoryName(in), &info, sizeof info) == VELM_OK);
    CHECK(info.fileSize == fileSize && info.width == W);
    memset(back, 0, sizeof back);
    CHECK(velmRead(filter, velmMemoryName(in), back, ROW, sizeof back, NULL, 0) == VELM_OK);
    CHECK(samePixels(page, STRIDE, back, ROW));
    /* A wrapped file is read-only. */
    CHECK(velmWrite(filter, velmMemoryName(in), W, H, page, STRIDE, sizeof page, NULL, 0) == VELM_ERR_CREATE_FAILED);
    /* The pixel limit refuses a read from the header (a describe still
     * tells what the header declares); 0 lifts it. */
    velmFilterSetMaxPixels(filter, (uint64_t)W * H - 1);
    CHECK(velmDescribe(filter, velmMemoryName(in), &info, sizeof info) == VELM_OK);
    CHECK(velmRead(filter, velmMemoryName(in), back, ROW, sizeof back, NULL, 0) == VELM_ERR_PIXEL_LIMIT);
    CHECK(strcmp(velmLastErrorName(), "VELM_ERR_PIXEL_LIMIT") == 0);
    velmFilterSetMaxPixels(filter, 0);
    CHECK(velmRead(filter, velmMemoryName(in), back, ROW, sizeof back, NULL, 0) == VELM_OK);
    velmFilterSetMaxPixels(filter, VELM_DEFAULT_MAX_PIXELS);
    /* A call's own limit stands in for the filter's, either way. */
    VelmReadOptions limit;
    velmReadOptionsInit(NULL, &limit, sizeof limit);
    CHECK(limit.maxPixels == VELM_DEFAULT_MAX_PIXELS && velmFilterMaxPixels(filter) == VELM_DEFAULT_MAX_PIXELS);
    limit.maxPixels = (uint64_t)W * H - 1;
    CHECK(velmRead2(filter, velmMemoryName(in), back, ROW, sizeof back, &limit, sizeof limit, NULL, 0) ==
          VELM_ERR_PIXEL_LIMIT);
    CHECK(velmReaderOpen2(filter, velmMemoryName(in), &limit, sizeof limit, NULL, 0) == NULL &&
          velmLastErrorCode() == VELM_ERR_PIXEL_LIMIT);
    CHECK(velmCheck(filter, velmMemoryName(in), &limit, sizeof limit, NULL, 0) == VELM_ERR_PIXEL_LIMIT);
    velmFilterSetMaxPixels(filter, 1);
    velmReadOptionsInit(filter, &limit, sizeof limit);
    CHECK(limit.maxPixels == 1);
    CHECK(velmReadRows2(filter, velmMemoryName(in), NULL, 0, NULL, takeRow, &rows) == VELM_ERR_PIXEL_LIMIT);
    limit.maxPixels = (uint64_t)W * H;
    memset(&rows, 0, sizeof rows);
    CHECK(velmReadRows2(filter, velmMemoryName(in), &limit, sizeof limit, NULL, takeRow, &rows) == VELM_OK);
    CHECK(rows.seen == H);
    CHECK(velmCheck(filter, velmMemoryName(in), &limit, sizeof limit, &info, sizeof info) == VELM_OK);
    CHECK(info.width == W && info.height == H);
    velmFilterSetMaxPixels(filter, VELM_DEFAULT_MAX_PIXELS);
    /* A header cut short is damage, not another kind of file. */
    VelmMemory* head = velmMemoryWrap(fileBytes, 20, "short head");
    CHECK(velmDescribe(filter, velmMemoryName(head), &info, sizeof info) == VELM_ERR_BAD_HEADER);
    velmMemoryFree(head);
    /* A streaming memory file, given its bytes in two parts and ended:
     * the same page; nothing is appended once it has ended. */
    VelmMemory* stream = velmMemoryCreateStream("streamed page", NULL, NULL);
    CHECK(stream != NULL);
    CHECK(velmMemoryAppend(stream, fileBytes, 30) == VELM_OK);
    CHECK(velmMemoryAppend(stream, fileBytes + 30, fileSize - 30) == VELM_OK);
    CHECK(velmMemoryEnd(stream) == VELM_OK);
    memset(back, 0, sizeof back);
    CHECK(velmRead(filter, velmMemoryName(stream), back, ROW, sizeof back, NULL, 0) == VELM_OK);
    CHECK(samePixels(page, STRIDE, back, ROW));
    CHECK(velmMemoryAppend(stream, fileBytes, 1) == VELM_ERR_INVALID_ARGUMENT);
    CHECK(velmMemoryAppend(in, fileBytes, 1) == VELM_ERR_INVALID_ARGUMENT);
    CHECK(velmMemoryEnd(in) == VELM_ERR_INVALID_ARGUMENT);
    velmMemoryFree(stream);
    velmMemoryFree(in);

    /* Damage: the stream cut short fails with its row, named as the caller
     * named the bytes. */
    VelmMemory* cut = velmMemoryWrap(fileBytes, 28 + (fileSize - 28) / 3, "cut page");
    CHECK(velmRead(filter, velmMemoryName(cut), back, ROW, sizeof back, NULL, 0) == VELM_ERR_READ_FAILED);
    CHECK(strcmp(velmLastErrorName(), "VELM_ERR_READ_FAILED") == 0);
    CHECK(strncmp(velmLastErrorMessage(), "cut page: ", 10) == 0 && velmLastErrorRow() > 0);
    CHECK(strcmp(velmLastErrorPath(), "cut page") == 0);
    /* A check finds the same damage in the same words at the same row. */
    char readCause[256];
    snprintf(readCause, sizeof readCause, "%s", velmLastErrorMessage());
    CHECK(velmCheck(filter, velmMemoryName(cut), NULL, 0, &info, sizeof info) == VELM_ERR_READ_FAILED);
    CHECK(strcmp(velmLastErrorMessage(), readCause) == 0 && info.height == H);
    reader = velmReaderOpen(filter, velmMemoryName(cut), NULL, 0);
    int32_t r = VELM_OK;
    while (reader && (r = velmReaderNext(reader, row, sizeof row)) == VELM_OK) {}
    CHECK(r == VELM_ERR_READ_FAILED && velmLastErrorRow() > 0);
    velmReaderClose(reader);
    /* Leniently the same damage keeps the rows before it, the rest blank,
     * and says so in the words of every lenient output. */
    const int64_t damagedRow = velmLastErrorRow();
    const char* warning = NULL;
    memset(&rows, 0xFF, sizeof rows);
    rows.seen = 0;
    rows.stopAt = 0;
    CHECK(velmReadRowsKeepingDamage(filter, velmMemoryName(cut), NULL, 0, NULL, takeRow, &rows, &warning) == VELM_OK);
    CHECK(rows.seen == H && warning != NULL && strncmp(warning, readCause, strlen(readCause)) == 0);
    char blankFrom[64];
    snprintf(blankFrom, sizeof blankFrom, "; rows from %lld on are blank", (long long)damagedRow);
    CHECK(warning != NULL && strstr(warning, blankFrom) != NULL);
    int blank = 1;
    for (size_t i = (size_t)damagedRow * ROW; i < (size_t)H * ROW; ++i) blank &= rows.pixels[i] == 0;
    CHECK(blank);
    CHECK(velmReadRowsKeepingDamage(filter, dir, NULL, 0, NULL, takeRow, &rows, &warning) == VELM_ERR_OPEN_FAILED &&
          warning == NULL);
    velmMemoryFree(cut);
    VelmMemory* junk = velmMemoryWrap("not an image at all, not at all", 31, "junk");
    CHECK(velmDescribe(filter, velmMemoryName(junk), &info, sizeof info) == VELM_ERR_NOT_RECOGNISED);
    CHECK(velmReaderOpen(filter, velmMemoryName(junk), NULL, 0) == NULL);
    CHECK(strcmp(velmLastErrorName(), "VELM_ERR_NOT_RECOGNISED") == 0);
    velmMemoryFree(junk);
    free(fileBytes);

    /* Every code has a name of its own and words to report it in. */
    static const int32_t codes[] = {
#define CODE_(name, value, cause) value,
        VELM_SUCCESS_RESULTS(CODE_) VELM_MODULE_FAILURES(CODE_) VELM_HOST_FAILURES(CODE_)
#undef CODE_
    };
    const size_t codeCount = sizeof codes / sizeof codes[0];
    for (size_t i = 0; i < codeCount; ++i) {
        CHECK(strncmp(velmCodeName(codes[i]), "VELM_", 5) == 0 && velmCodeCause(codes[i])[0] != 0);
        CHECK(strcmp(velmCodeName(codes[i]), VELM_CALLBACK_RESULT_NAME) != 0);
        for (size_t k = 0; k < i; ++k)
            CHECK(codes[k] != codes[i] && strcmp(velmCodeName(codes[k]), velmCodeName(codes[i])) != 0);
    }
    CHECK(strcmp(velmCodeName(-7), "VELM_ERR_READ_FAILED") == 0 && strcmp(velmCodeName(VELM_DONE), "VELM_DONE") == 0);
    CHECK(strcmp(velmCodeName(12345), VELM_CALLBACK_RESULT_NAME) == 0 && velmCodeCause(12345)[0] == 0);

    /* Files that are not there, and a write that cannot be placed. */
    CHECK(velmDescribe(filter, missing, &info, sizeof info) == VELM_ERR_OPEN_FAILED);
    CHECK(strstr(velmLastErrorMessage(), "no-such-dir") != NULL && velmLastErrorRow() == -1);
    CHECK(velmWrite(filter, missing, W, H, page, STRIDE, sizeof page, NULL, 0) == VELM_ERR_CREATE_FAILED);
    CHECK(velmDescribe(filter, NULL, &info, sizeof info) == VELM_ERR_INVALID_ARGUMENT);
    CHECK(velmDescribe(filter, path, &info, sizeof info) == VELM_OK && velmLastErrorCode() == VELM_OK);

    /* A folder is a file that cannot be opened, not one of another format,
     * for a describe, a read and a check alike. */
    CHECK(velmDescribe(filter, dir, &info, sizeof info) == VELM_ERR_OPEN_FAILED);
    CHECK(strcmp(velmLastErrorCause(), "is a directory") == 0 && strcmp(velmLastErrorPath(), dir) == 0);
    CHECK(velmReadRows2(filter, dir, NULL, 0, NULL, takeRow, NULL) == VELM_ERR_OPEN_FAILED);
    CHECK(strcmp(velmLastErrorCause(), "is a directory") == 0);
    CHECK(velmCheck(filter, dir, NULL, 0, &info, sizeof info) == VELM_ERR_OPEN_FAILED);
    CHECK(strcmp(velmLastErrorCause(), "is a directory") == 0);
    CHECK(velmReaderOpen(filter, dir, &info, sizeof info) == NULL && velmLastErrorCode() == VELM_ERR_OPEN_FAILED);

    /* Write options the header cannot hold are refused before any file is
     * made, to a path or to memory; the ends of the ranges are stored. */
    {
        const struct {
            int32_t x, y, orientation;
            const char* cause;
        } bad[] = {
            {0, 200, 1, "x resolution must be 1 to 65535, not 0"},
            {65536, 200, 1, "x resolution must be 1 to 65535, not 65536"},
            {-1, 200, 1, "x resolution must be 1 to 65535, not -1"},
            {200, 70000, 1, "y resolution must be 1 to 65535, not 70000"},
            {200, 0, 1, "y resolution must be 1 to 65535, not 0"},
            {200, 200, 0, "orientation must be 1 to 8, not 0"},
            {200, 200, 9, "orientation must be 1 to 8, not 9"},
        };
        char fresh[4096];
        snprintf(fresh, sizeof fresh, "%s/c-api-options.velm", dir);
        remove(fresh);
        for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
            VelmWriteOptions o;
            velmWriteOptionsInit(&o, sizeof o);
            o.xResolution = bad[i].x;
            o.yResolution = bad[i].y;
            o.orientation = bad[i].orientation;
            CHECK(velmWrite(filter, fresh, W, H, page, STRIDE, sizeof page, &o, sizeof o) == VELM_ERR_INVALID_ARGUMENT);
            CHECK(strcmp(velmLastErrorCause(), bad[i].cause) == 0 && strcmp(velmLastErrorPath(), fresh) == 0);
            FILE* left = fopen(fresh, "rb");
            CHECK(left == NULL);
            if (left) fclose(left);
            VelmMemory* mem = velmMemoryCreate("options");
            CHECK(velmWriteRows(filter, velmMemoryName(mem), W, H, giveRow, page, &o, sizeof o) ==
                  VELM_ERR_INVALID_ARGUMENT);
            CHECK(strcmp(velmLastErrorCause(), bad[i].cause) == 0);
            velmMemoryFree(mem);
        }
        VelmWriteOptions o;
        velmWriteOptionsInit(&o, sizeof o);
        o.xResolution = 65535;
        o.yResolution = 1;
        o.orientation = 8;
        CHECK(velmWrite(filter, fresh, W, H, page, STRIDE, sizeof page, &o, sizeof o) == VELM_OK);
        CHECK(velmDescribe(filter, fresh, &info, sizeof info) == VELM_OK && info.xResolution == 65535 &&
              info.yResolution == 1);
        /* A page wider than 65535 has the long header's 32-bit fields. */
        static uint8_t wide[(70000 + 7) / 8];
        o.xResolution = 70000;
        o.yResolution = 2147483647;
        CHECK(velmWrite(filter, fresh, 70000, 1, wide, sizeof wide, sizeof wide, &o, sizeof o) == VELM_OK);
        CHECK(velmDescribe(filter, fresh, &info, sizeof info) == VELM_OK && info.xResolution == 70000 &&
              info.yResolution == 2147483647);
        o.xResolution = -5;
        CHECK(velmWrite(filter, fresh, 70000, 1, wide, sizeof wide, sizeof wide, &o, sizeof o) ==
              VELM_ERR_INVALID_ARGUMENT);
        CHECK(strcmp(velmLastErrorCause(), "x resolution must be 1 to 2147483647, not -5") == 0);
        remove(fresh);
    }

    /* An image without pixels (0 wide, 0 high) from and into no buffer at
     * all: NULL is a valid buffer for it, and it goes nowhere near memcpy
     * (the asan preset's UBSan says so where it would). */
    {
        char empty[4096];
        snprintf(empty, sizeof empty, "%s/c-api-empty.velm", dir);
        const uint32_t sizes[][2] = {{0, 5}, {5, 0}, {0, 0}};
        for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
            CHECK(velmWrite(filter, empty, sizes[i][0], sizes[i][1], NULL, 0, 0, NULL, 0) == VELM_OK);
            CHECK(velmRead(filter, empty, NULL, 0, 0, &info, sizeof info) == VELM_OK);
            CHECK(info.width == sizes[i][0] && info.height == sizes[i][1]);
        }
        CHECK(velmWrite(filter, empty, 5, 5, NULL, 1, 5, NULL, 0) == VELM_ERR_INVALID_ARGUMENT);
        remove(empty);
    }

    /* The kernel's fault plan reaches memory files as it does real ones. */
    velmKernelReset();
    velmKernelFaultWrite(1, -1);
    CHECK(velmWrite(filter, velmMemoryName(out), W, H, page, STRIDE, sizeof page, NULL, 0) == VELM_ERR_WRITE_FAILED);
    velmKernelReset();
    velmMemoryFree(out);

    velmFilterFree(filter);
    remove(path);
    CHECK(velmKernelLiveBlocks() == 0);
    CHECK(velmKernelOpenHandles() == 0);
    CHECK(velmKernelMemoryFiles() == 0);
    if (failures) return 1;
    printf("C interface: all checks passed\n");
    return 0;
}
