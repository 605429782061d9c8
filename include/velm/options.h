/* Every option a caller gives the library, with its bounds, its default and
 * the marker a C record holds for "not given": the one statement of them,
 * which the library checks and every front end asks for (velmOptionBounds,
 * velmOptionCheck in velm/velm.h) instead of writing its own.
 *
 * Each is X(NAME, value, lowest, highest, words), NAME giving
 * VELM_OPTION_<NAME>; the table's bounds are the macros below it. Values
 * never change: callers keep them. Usable from C and C++.
 */
#ifndef VELM_OPTIONS_H
#define VELM_OPTIONS_H

#include <stdint.h>

/* A grey image through a threshold: a pixel whose luminance (0..255) is
 * below it becomes ink; 0 makes none ink. */
#define VELM_MIN_THRESHOLD 0
#define VELM_MAX_THRESHOLD 255
/* Resolutions in dots per inch. A page of at most 65535 x 65535 pixels gets
 * the short header, whose resolutions are 16 bits; a wider or taller one the
 * long header, whose resolutions are 32 bits. 0 would be no resolution. A
 * write outside its page's range is refused (VELM_ERR_INVALID_ARGUMENT)
 * before a file is made, not stored cut to fit. */
#define VELM_MIN_RESOLUTION 1
#define VELM_MAX_RESOLUTION 65535
#define VELM_MAX_LONG_HEADER_RESOLUTION 2147483647
/* The orientation code: 1 top-down, 2..8 the other turns and mirrors
 * (TIFF's codes), all stored as "not top-down". */
#define VELM_MIN_ORIENTATION 1
#define VELM_MAX_ORIENTATION 8
/* A page of a TIFF or PDF, counted from 0. */
#define VELM_MIN_PAGE 0
#define VELM_MAX_PAGE 4294967295
/* The pixel limit (velm/pixel_limit.h), 0 for none. The C records hold it
 * in 64 bits without sign; checked as a number, its highest is 2^63 - 1,
 * past any page's pixels but the very largest header's. */
#define VELM_MIN_MAX_PIXELS 0
#define VELM_MAX_MAX_PIXELS 9223372036854775807

/* What a write stores when it is given nothing else. */
#define VELM_DEFAULT_RESOLUTION 200
#define VELM_DEFAULT_ORIENTATION 1

/* The "not given" markers of a conversion's record (velm/convert.h): the
 * input's own value, or the rule that applies without one. None of them is
 * in its option's range, and any other value outside it is refused. */
#define VELM_THRESHOLD_NOT_GIVEN (-1)  /* only images of two colours */
#define VELM_PAGE_NOT_GIVEN (-1)       /* the first, with a note when there are more */
#define VELM_RESOLUTION_NOT_GIVEN 0    /* the input's, else VELM_DEFAULT_RESOLUTION */
#define VELM_ORIENTATION_NOT_GIVEN 0   /* the input's */

#define VELM_OPTIONS(X)                                                                                 \
    X(THRESHOLD, 1, VELM_MIN_THRESHOLD, VELM_MAX_THRESHOLD, "threshold")                                \
    X(RESOLUTION, 2, VELM_MIN_RESOLUTION, VELM_MAX_RESOLUTION, "resolution")                            \
    X(LONG_HEADER_RESOLUTION, 3, VELM_MIN_RESOLUTION, VELM_MAX_LONG_HEADER_RESOLUTION, "resolution")    \
    X(ORIENTATION, 4, VELM_MIN_ORIENTATION, VELM_MAX_ORIENTATION, "orientation")                        \
    X(PAGE, 5, VELM_MIN_PAGE, VELM_MAX_PAGE, "page")                                                    \
    X(MAX_PIXELS, 6, VELM_MIN_MAX_PIXELS, VELM_MAX_MAX_PIXELS, "pixel limit")

#define VELM_OPTION_ENUM_(name, value, lowest, highest, words) VELM_OPTION_##name = value,
enum VelmOption { VELM_OPTIONS(VELM_OPTION_ENUM_) };
#undef VELM_OPTION_ENUM_

/* An option's range, both ends taken. */
typedef struct VelmBounds {
    int64_t lower;
    int64_t upper;
} VelmBounds;

#endif
