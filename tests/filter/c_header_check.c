/* The host header alone compiles as C, and the module links from C. */
#include "velm/filter.h"

#include <stdio.h>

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
    printf("ImageInfo %u bytes, SaveRequest %u bytes\n", (unsigned)sizeof(ImageInfo), (unsigned)sizeof(SaveRequest));
    return 0;
}
