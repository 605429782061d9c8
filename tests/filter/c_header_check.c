/* The host header alone compiles as C, and the module links from C. */
#include "velm/filter.h"

#include <stdio.h>

/* The values the module's callers have always been given, made from the
 * one table (velm/results.h). */
_Static_assert(FLT_SUCCESS == 1 && FLT_NOT_RECOGNISED == 0 && FLT_OUT_OF_MEMORY == -1 && FLT_WRITE_FAILED == -5 &&
                   FLT_READ_FAILED == -7 && FLT_NO_FILE_NAME == -8 && FLT_OPEN_FAILED == -10 &&
                   FLT_CREATE_FAILED == -14 && FLT_BAD_BITS_PER_PIXEL == -27,
               "the exported interface's result codes");

static int32_t onRow(ImageInfo* info, BitmapDesc* bitmap, const uint8_t* runRow, uint32_t flags,
                     uint32_t rowIndex, int32_t rowCount, VelmWord userData) {
    (void)info; (void)bitmap; (void)flags; (void)rowIndex; (void)rowCount; (void)userData;
    return velmRunRowCount(runRow) > 0 ? FLT_SUCCESS : -1;
}

int main(void) {
    LoadRequest load = {0, 0, onRow, 0, 4096, 0};
    int32_t r = fltLoad(&load);
    if (r != FLT_NO_FILE_NAME) {
        printf("fltLoad without a name gave %d\n", r);
        return 1;
    }
    CheckRequest check = {{0, 0, onRow, 0, 4096, 0}, 99, 0, 0, 0};
    r = fltCheck(&check);
    if (r != FLT_NO_FILE_NAME || check.damage != FLT_DAMAGE_NONE) {
        printf("fltCheck without a name gave %d, damage %u\n", r, (unsigned)check.damage);
        return 1;
    }
    printf("ImageInfo %u bytes, SaveRequest %u bytes\n", (unsigned)sizeof(ImageInfo), (unsigned)sizeof(SaveRequest));
    return 0;
}
