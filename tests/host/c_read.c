/* Reads a file through the C interface and prints what its caller sees, for
 * front ends to compare their answers with: "ok WIDTH HEIGHT" on success,
 * else the code's name, the row (-1 for none) and the message, tab-separated,
 * exiting 1. Usage: velm_c_read FILE [MAXPIXELS] */
#include "velm/velm.h"

#include <stdio.h>
#include <stdlib.h>

static int32_t onRow(void* user, uint32_t y, const uint8_t* row, size_t rowBytes) {
    (void)user, (void)y, (void)row, (void)rowBytes;
    return VELM_OK;
}

static int32_t onStart(void* user, const VelmInfo* info) {
    *(VelmInfo*)user = *info;
    return VELM_OK;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: velm_c_read FILE [MAXPIXELS]\n");
        return 2;
    }
    VelmFilter* filter = velmFilterLoad(NULL);
    if (!filter) {
        fprintf(stderr, "%s\n", velmLastErrorMessage());
        return 2;
    }
    if (argc > 2) velmFilterSetMaxPixels(filter, strtoull(argv[2], NULL, 10));
    VelmInfo info = {0};
    const int32_t r = velmReadRows(filter, argv[1], onStart, onRow, &info);
    if (r == VELM_OK)
        printf("ok %u %u\n", info.width, info.height);
    else
        printf("%s\t%lld\t%s\n", velmLastErrorName(), (long long)velmLastErrorRow(), velmLastErrorMessage());
    velmFilterFree(filter);
    return r == VELM_OK ? 0 : 1;
}
