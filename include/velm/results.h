/* Every result code of the module, the host library and its C interface, with
 * its name and the words a failure of that kind is reported in, and the more
 * precise words of a failed read. These tables are the only place the values are
 * written: the module's FltResult (velm/filter.h), the C interface's VELM_OK
 * and VELM_ERR_* (velm/velm.h), the C++ host's constants (velm/host.hpp), both
 * name functions (velmCodeName, Error::codeName) and every binding's names
 * are made from them. Stored values never change: files, hosts and callers
 * keep them.
 *
 * Each table is an X-macro: X(NAME, value, cause), or X(NAME, cause) for the
 * read's words. Usable from C and C++.
 */
#ifndef VELM_RESULTS_H
#define VELM_RESULTS_H

/* Successes: VELM_<NAME>; the module's FLT_SUCCESS is VELM_OK's value. */
#define VELM_SUCCESS_RESULTS(X)                                                  \
    X(OK, 1, "done")                                                             \
    X(DONE, 2, "the last row has been delivered")

/* Failures the module returns, as FLT_<NAME>, which the host passes on as
 * VELM_ERR_<NAME> of the same value. NOT_RECOGNISED is fltInfo's "no". */
#define VELM_MODULE_FAILURES(X)                                                  \
    X(NOT_RECOGNISED, 0, "not a file of this format")                            \
    X(OUT_OF_MEMORY, -1, "out of memory, or the image is too wide")              \
    X(WRITE_FAILED, -5, "write failed")                                          \
    X(READ_FAILED, -7, "coded data damaged or cut short")                        \
    X(NO_FILE_NAME, -8, "no file name")                                          \
    X(OPEN_FAILED, -10, "cannot open for reading")                               \
    X(CREATE_FAILED, -14, "cannot create")                                       \
    X(BAD_BITS_PER_PIXEL, -27, "only 1 bit per pixel can be stored")

/* Failures of the host library itself: VELM_ERR_<NAME>. */
#define VELM_HOST_FAILURES(X)                                                    \
    X(INVALID_ARGUMENT, -100, "invalid argument")                                \
    X(BUFFER_TOO_SMALL, -101, "the buffer is too small")                         \
    X(NO_MODULE, -102, "the filter module could not be loaded")                  \
    X(STOPPED, -103, "stopped by a callback")                                    \
    X(MALFORMED_ROW, -104, "the module delivered a malformed row")               \
    X(FAILED, -105, "failed")                                                    \
    X(NO_OCR, -106, "text recognition is not available")                         \
    X(PIXEL_LIMIT, -1100, "the file declares more pixels than the limit")        \
    X(BAD_HEADER, -1101, "a header no file of the format can have")             \
    X(TRAILING_BYTES, -1102, "bytes follow the end of the stream")              \
    X(NOT_BILEVEL, -1103, "the image has more than two colours")                 \
    X(NO_SUCH_PAGE, -1104, "the file has no such page")                          \
    X(STREAM_TOO_LONG, -1105, "longer than the most kept of a stream")

/* What a read that fails with READ_FAILED is reported with where the host
 * can tell more than that code's cause ("coded data damaged or cut short",
 * at the row that was not delivered, when the module's reads came to the
 * end of the data): X(NAME, cause). */
#define VELM_READ_FAILURE_CAUSES(X)                                              \
    X(DAMAGED, "coded data damaged")                                             \
    X(NO_CODED_DATA, "coded data ends before it starts")                         \
    X(BITS_AFTER_CODE, "non-zero bits after the end of the code")

/* The C interface's codes, for every front end. */
#define VELM_RESULT_ENUM_SUCCESS_(name, value, cause) VELM_##name = value,
#define VELM_RESULT_ENUM_FAILURE_(name, value, cause) VELM_ERR_##name = value,
enum VelmResult {
    VELM_SUCCESS_RESULTS(VELM_RESULT_ENUM_SUCCESS_)
    VELM_MODULE_FAILURES(VELM_RESULT_ENUM_FAILURE_)
    VELM_HOST_FAILURES(VELM_RESULT_ENUM_FAILURE_)
};
#undef VELM_RESULT_ENUM_SUCCESS_
#undef VELM_RESULT_ENUM_FAILURE_

/* Whether a result is a success: VELM_OK or VELM_DONE (the successes
 * above); every other value, 0 (VELM_ERR_NOT_RECOGNISED) and the negative
 * codes, is a failure. VELM_SUCCEEDED(r) evaluates r once. */
#define VELM_SUCCESS_CASE_(name, value, cause) case value:
static inline int velmSucceeded(long result) {
    switch (result) {
    VELM_SUCCESS_RESULTS(VELM_SUCCESS_CASE_)
        return 1;
    default:
        return 0;
    }
}
#undef VELM_SUCCESS_CASE_
#define VELM_SUCCEEDED(r) velmSucceeded(r)

/* A value no table holds: a callback's own result, passed through. */
#define VELM_CALLBACK_RESULT_NAME "VELM_ERR_CALLBACK_RESULT"

#endif
