/* A C program built against the installed package: the C interface, a page
 * written to memory and read back from it. */
#include <velm/velm.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    /* Eight bytes a row make 64 pixels. Only the first four pixels of the first row and the last
       four of the last row are set, so swapped rows or a wrong stride would show. */
    uint8_t page[3][8] = {{0xF0}, {0}, {0, 0, 0, 0, 0, 0, 0, 0x0F}};
    uint8_t back[3][8];
    VelmFilter* filter = velmFilterLoad(NULL);
    if (!filter) {
        fprintf(stderr, "c-consumer: %s\n", velmLastErrorMessage());
        return 1;
    }
    VelmMemory* out = velmMemoryCreate("page");
    const uint8_t* data;
    size_t size;
    VelmInfo info;
    /* The memory object's name stands where a file path would, so writing and reading take the
       same calls as for files. */
    if (velmWrite(filter, velmMemoryName(out), 64, 3, &page[0][0], 8, sizeof page, NULL, 0) != VELM_OK ||
        velmMemoryContents(out, &data, &size) != VELM_OK) {
        fprintf(stderr, "c-consumer: %s\n", velmLastErrorMessage());
        return 1;
    }
    VelmMemory* in = velmMemoryWrap(data, size, "page");
    if (velmRead(filter, velmMemoryName(in), &back[0][0], 8, sizeof back, &info, sizeof info) != VELM_OK ||
        memcmp(page, back, sizeof page) != 0) {
        fprintf(stderr, "c-consumer: %s\n", velmLastErrorMessage());
        return 1;
    }
    printf("c-consumer: %ux%u round trip through memory, %zu bytes\n", info.width, info.height, size);
    /* Released in reverse order, since in was made from the data pointer that out handed over. */
    velmMemoryFree(in);
    velmMemoryFree(out);
    velmFilterFree(filter);
    return 0;
}
