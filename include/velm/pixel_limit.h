/* The pixel limit's default, for the C interface and the C++ host alike:
 * the most pixels (width x height, a dimension of 0 counted as 1) a file
 * may declare before a read refuses it. 2^30, about 1.07 billion: twice an
 * A0 sheet at 600 dpi (557 million), so that every real page passes, while a
 * header of a few bytes can no longer ask for terabytes of output or hours
 * of decoding. Usable from C and C++. */
#ifndef VELM_PIXEL_LIMIT_H
#define VELM_PIXEL_LIMIT_H

#define VELM_DEFAULT_MAX_PIXELS 1073741824ull

#endif
