/* The version as a C program sees it: the header's macros, which must agree
 * with one another, and the library's velmVersion(), which must be the
 * header's (they come from one build), all equal to the version given. */
#include <velm/velm.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    char parts[64];
    snprintf(parts, sizeof parts, "%d.%d.%d", VELM_VERSION_MAJOR, VELM_VERSION_MINOR, VELM_VERSION_PATCH);
    const char* found[][2] = {{"VELM_VERSION_MAJOR.MINOR.PATCH", parts},
                              {"VELM_VERSION_STRING", VELM_VERSION_STRING},
                              {"velmVersion()", velmVersion()}};
    int failed = argc != 2;
    for (size_t i = 0; !failed && i < sizeof found / sizeof found[0]; ++i)
        if (strcmp(found[i][1], argv[1]) != 0) {
            fprintf(stderr, "%s is %s, the project's version is %s\n", found[i][0], found[i][1], argv[1]);
            failed = 1;
        }
    if (!failed) printf("C: %s\n", parts);
    return failed;
}
