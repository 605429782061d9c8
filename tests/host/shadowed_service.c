/* A program that defines one of the names the kernel's services are
 * imported by (SERVICE, one program for each name): the filter module would
 * call this function in place of the kernel's, so loading it must fail with
 * an error that names it. */
#include "velm/velm.h"

#include <stdio.h>
#include <string.h>

#define TEXT(x) #x
#define NAME(x) TEXT(x)

int SERVICE(void);
int SERVICE(void) { return -1; }

int main(void) {
    VelmFilter* filter = velmFilterLoad(NULL);
    if (filter) {
        fprintf(stderr, "the filter module was loaded in a program that defines %s\n", NAME(SERVICE));
        velmFilterFree(filter);
        return 1;
    }
    printf("%s: %s\n", velmLastErrorName(), velmLastErrorMessage());
    return 0;
}
