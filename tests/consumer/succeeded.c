/* VELM_SUCCEEDED against the results table: true for each success, false
 * for each failure and for a value no table holds; its argument evaluated
 * once. */
#include <velm/velm.h>

#include <stdio.h>

static int failures = 0;

static void expect(int succeeded, int wanted, const char* name) {
    if (succeeded != wanted) {
        fprintf(stderr, "VELM_SUCCEEDED(%s) is %d\n", name, succeeded);
        ++failures;
    }
}

#define SUCCESS_(name, value, cause) expect(VELM_SUCCEEDED(VELM_##name) != 0, 1, #name);
#define FAILURE_(name, value, cause) expect(VELM_SUCCEEDED(VELM_ERR_##name) != 0, 0, #name);

int main(void) {
    int r = VELM_OK;
    VELM_SUCCESS_RESULTS(SUCCESS_)
    VELM_MODULE_FAILURES(FAILURE_)
    VELM_HOST_FAILURES(FAILURE_)
    expect(VELM_SUCCEEDED(-9999) != 0, 0, "-9999");
    expect(VELM_SUCCEEDED(r++) != 0, 1, "r++");
    if (r != VELM_OK + 1) {
        fprintf(stderr, "VELM_SUCCEEDED evaluated its argument %d times\n", r - VELM_OK);
        ++failures;
    }
    return failures != 0;
}
