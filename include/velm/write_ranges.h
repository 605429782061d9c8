/* What a write may store: resolutions in dots per inch and the orientation
 * code (1 top-down, 2..8 the other turns and mirrors, all stored as "not
 * top-down"). A page of at most 65535 x 65535 pixels gets the short header,
 * whose resolutions are 16 bits; a wider or taller one the long header, whose
 * resolutions are 32 bits. 0 would be no resolution. A write outside these
 * ranges is refused (VELM_ERR_INVALID_ARGUMENT) before a file is made, not
 * stored cut to fit. Usable from C and C++. */
#ifndef VELM_WRITE_RANGES_H
#define VELM_WRITE_RANGES_H

#define VELM_MIN_RESOLUTION 1
#define VELM_MAX_RESOLUTION 65535
#define VELM_MAX_LONG_HEADER_RESOLUTION 2147483647
#define VELM_MIN_ORIENTATION 1
#define VELM_MAX_ORIENTATION 8

#endif
