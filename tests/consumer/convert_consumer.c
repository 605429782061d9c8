/* A C program built against the installed conversion library
 * (velm-convert.pc): a file of the format to PBM, as velm convert does it. */
#include <velm/convert.h>

#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    VelmFilter* filter = velmFilterLoad(NULL);
    VelmConvertOptions options;
    velmConvertOptionsInit(&options, sizeof options);
    if (!filter || !VELM_SUCCEEDED(velmConvert(filter, argv[1], argv[2], &options, sizeof options))) {
        fprintf(stderr, "convert-consumer: %s\n", velmLastErrorMessage());
        return 1;
    }
    velmFilterFree(filter);
    return 0;
}
