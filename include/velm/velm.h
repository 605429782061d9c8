/* The host library's C interface: describe, read and write files of the
 * format, on disk or in memory, from any language that can call C.
 *
 * Stable across releases: handles are opaque, records are passed with their
 * size (a newer library fills only what an older caller knows; fields are
 * only ever added at the end), and no C++ type crosses it.
 *
 * Results: every call that can fail returns VELM_OK (1) or a VELM_ERR_*
 * code (0 or negative; velm/results.h); velmReaderNext also VELM_DONE (2)
 * after the last row. VELM_SUCCEEDED(r) is true for those two successes and
 * false for every failure. The failure's details (code, its name, a
 * one-line message naming the file and, where it showed, the row) stay with
 * the calling thread until its next call into this library: see
 * velmLastError*.
 *
 * Threads: a filter may be used by several threads at once; a reader, a
 * memory file or an error is used by one thread at a time.
 *
 * Pixels: packed rows, (width + 7) / 8 bytes, pixel 0 in the top bit of
 * byte 0; bit value b has colour colours[b]. A caller's buffer is given
 * with its stride (bytes from the start of one row to the next) and size.
 */
#ifndef VELM_VELM_H
#define VELM_VELM_H

/* VELM_VERSION_MAJOR, _MINOR, _PATCH and VELM_VERSION_STRING. */
#include "velm/version.h"

#include <stddef.h>
#include <stdint.h>

#include "velm/pixel_limit.h"
#include "velm/results.h"
#include "velm/options.h"

#include "velm/host_api.h"
#define VELM_API VELM_HOST_API

#ifdef __cplusplus
extern "C" {
#endif

/* VELM_OK (1), VELM_DONE (velmReaderNext: the last row has been delivered)
 * and the VELM_ERR_* codes: the module's failures (the values of its FLT_*
 * codes) and the library's own, all in velm/results.h with their causes. */

#define VELM_HEADER_SHORT 0 /* 28 bytes, 16-bit dimensions */
#define VELM_HEADER_LONG 1  /* 44 bytes, 32-bit dimensions */

typedef struct VelmColour {
    uint8_t r, g, b;
} VelmColour;

/* What a file's header says, and its sizes. */
typedef struct VelmInfo {
    int32_t headerKind;      /* VELM_HEADER_SHORT or VELM_HEADER_LONG */
    uint32_t width;
    uint32_t height;
    uint32_t bitsPerPixel;
    int32_t xResolution;     /* dots per inch */
    int32_t yResolution;
    int32_t orientation;     /* 1 top-down, 4 other */
    VelmColour colours[2];   /* of bit values 0 and 1 */
    uint64_t fileSize;
    uint64_t streamSize;     /* the coded data behind the header */
    /* A check's count of the bytes after the stream's end (where the
     * decoder's stream ends, to the byte); 0 from anything else. */
    uint64_t trailingBytes;
} VelmInfo;

typedef struct VelmWriteOptions {
    int32_t xResolution;
    int32_t yResolution;
    int32_t orientation;
    VelmColour colours[2];
} VelmWriteOptions;

/* The defaults: VELM_DEFAULT_RESOLUTION (200 dpi), top-down, bit 0 white
 * and bit 1 black. A write refuses resolutions outside
 * VELM_OPTION_RESOLUTION's range (VELM_OPTION_LONG_HEADER_RESOLUTION's for a
 * page beyond 65535 pixels either way, which has room for them) and
 * orientations outside VELM_OPTION_ORIENTATION's with
 * VELM_ERR_INVALID_ARGUMENT, before it makes a file. */
VELM_API void velmWriteOptionsInit(VelmWriteOptions* options, size_t optionsSize);

/* Options (velm/options.h). velmOptionBounds fills *bounds (boundsSize
 * bytes of it) with the range of `option`, a VELM_OPTION_* value, as this
 * library checks it, so that a front end asks rather than restates it;
 * VELM_ERR_INVALID_ARGUMENT for a number that names no option. */
VELM_API int32_t velmOptionBounds(int32_t option, VelmBounds* bounds, size_t boundsSize);
/* VELM_OK when value is in the option's range; else
 * VELM_ERR_INVALID_ARGUMENT with the last error's cause "NAME must be LOWER
 * to UPPER, not VALUE", NAME as the caller calls the option. */
VELM_API int32_t velmOptionCheck(int32_t option, int64_t value, const char* name);
/* A colour as people write it: "#rgb" or "#rrggbb" (the '#' may be left
 * out, digits in either case) or "white" or "black", in any case, nothing
 * before or after it. VELM_OK and *colour, or VELM_ERR_INVALID_ARGUMENT. */
VELM_API int32_t velmParseColour(const char* text, VelmColour* colour);

/* The version of the library this program runs against ("1.2.3"), which
 * may differ from the header's VELM_VERSION_STRING it was built with. */
VELM_API const char* velmVersion(void);

/* Whether bytes begin a file of the format: VELM_OK when they start with
 * one of its signatures, VELM_ERR_NOT_RECOGNISED otherwise (also for fewer
 * bytes than a signature has). Reads only what it is given; no module is
 * needed. */
VELM_API int32_t velmRecognises(const void* bytes, size_t size);
/* The signatures, index 0 and up: the bytes a file of the format starts
 * with (the short and the long header's magic), for sniffers that match
 * them themselves (a MIME database, gdk-pixbuf). VELM_OK, or
 * VELM_ERR_INVALID_ARGUMENT past the last. The bytes are static. */
VELM_API int32_t velmSignature(size_t index, const uint8_t** bytes, size_t* size);

/* The loaded filter module. */
typedef struct VelmFilter VelmFilter;

/* Loads the module: modulePath, or (null) the one named by
 * VELM_FILTER_MODULE (not in a set-id program), else the one in velm's
 * private folder velm/ beside this library (or beside it, in a build tree).
 * Null on failure, with the last error set: VELM_ERR_NO_MODULE, also for a
 * program that defines one of the kernel's reserved names (velm/kernel.h). */
VELM_API VelmFilter* velmFilterLoad(const char* modulePath);
VELM_API void velmFilterFree(VelmFilter* filter);
/* The pixel limit: the most pixels (width x height, a dimension of 0 counted
 * as 1) a file may declare before a read, a reader or a check refuses it
 * with VELM_ERR_PIXEL_LIMIT, from its header and before any pixel memory is
 * taken; 0 for no limit. The filter holds one (velmFilterSetMaxPixels), and
 * a call may pass its own in a VelmReadOptions. The default,
 * VELM_DEFAULT_MAX_PIXELS (velm/pixel_limit.h: 2^30), holds any real page. A describe reads
 * only the header and never refuses a file for its size, so that a caller
 * can learn it. Not to be changed while another thread uses the filter. */
VELM_API void velmFilterSetMaxPixels(VelmFilter* filter, uint64_t maxPixels);
VELM_API uint64_t velmFilterMaxPixels(const VelmFilter* filter);

/* Per-call settings of a read, a reader or a check. Null options: the
 * filter's. */
typedef struct VelmReadOptions {
    uint64_t maxPixels; /* as velmFilterSetMaxPixels, for this call */
} VelmReadOptions;
/* Fills options with the filter's settings (the defaults for a null filter). */
VELM_API void velmReadOptionsInit(const VelmFilter* filter, VelmReadOptions* options, size_t optionsSize);

/* Fills *info (infoSize bytes of it) from the file's header. */
VELM_API int32_t velmDescribe(const VelmFilter* filter, const char* path, VelmInfo* info, size_t infoSize);

/* Decodes the whole image into pixels: height rows of stride bytes (at
 * least (width + 7) / 8), bufferSize bytes in all. info, if not null, gets
 * the description. Refused with VELM_ERR_BUFFER_TOO_SMALL before any row is
 * decoded when the image does not fit.
 *
 * Damage fails with VELM_ERR_READ_FAILED, its cause (velmLastErrorCause,
 * in the words of velm/results.h: "coded data damaged", or "coded data
 * damaged or cut short" when the data ran out) and the row that could not
 * be decoded (velmLastErrorRow); the rows before it have been delivered.
 * Every read, reader and check reports the same damage in the same words. */
VELM_API int32_t velmRead(const VelmFilter* filter, const char* path, uint8_t* pixels, size_t stride,
                          size_t bufferSize, VelmInfo* info, size_t infoSize);
VELM_API int32_t velmRead2(const VelmFilter* filter, const char* path, uint8_t* pixels, size_t stride,
                           size_t bufferSize, const VelmReadOptions* options, size_t optionsSize, VelmInfo* info,
                           size_t infoSize);

/* Called with each packed row in order; the row is valid until it returns.
 * Return VELM_OK to go on; anything else stops the read with
 * VELM_ERR_STOPPED. */
typedef int32_t (*VelmRowSink)(void* user, uint32_t y, const uint8_t* row, size_t rowBytes);
/* Decodes row by row; memory does not grow with the height. start, if not
 * null, is called once with the description before the first row, and may
 * stop the read the same way. */
typedef int32_t (*VelmStartSink)(void* user, const VelmInfo* info);
VELM_API int32_t velmReadRows(const VelmFilter* filter, const char* path, VelmStartSink start, VelmRowSink sink,
                              void* user);
VELM_API int32_t velmReadRows2(const VelmFilter* filter, const char* path, const VelmReadOptions* options,
                               size_t optionsSize, VelmStartSink start, VelmRowSink sink, void* user);
/* A lenient read: velmReadRows2, but damaged coded data once the header has
 * been read does not fail it. The rows before the damage have reached the
 * sink, the rest reach it blank (bit value 0), and *warning (when given)
 * says so in the words every output uses ("FILE: CAUSE at row N; rows from
 * N on are blank", or "...; all rows kept"), valid until this thread's next
 * call; it is null when nothing was damaged. */
VELM_API int32_t velmReadRowsKeepingDamage(const VelmFilter* filter, const char* path, const VelmReadOptions* options,
                                           size_t optionsSize, VelmStartSink start, VelmRowSink sink, void* user,
                                           const char** warning);

/* Decodes the whole file through the module without keeping a row, and
 * says whether it is sound: VELM_OK, or the first thing found, with the
 * last error telling it: VELM_ERR_READ_FAILED for damage (cause and row as
 * a read reports them), VELM_ERR_TRAILING_BYTES for bytes behind a complete
 * stream, counted in info->trailingBytes (which a read accepts),
 * VELM_ERR_BAD_HEADER for a header no bilevel file has, or any
 * failure of a read. info, if not null, gets the description once the
 * header has been read. */
VELM_API int32_t velmCheck(const VelmFilter* filter, const char* path, const VelmReadOptions* options,
                           size_t optionsSize, VelmInfo* info, size_t infoSize);

/* A reader that hands out rows when asked: the decode runs ahead of the
 * caller by at most one row. */
typedef struct VelmReader VelmReader;
/* Null on failure (the file cannot be opened or described). */
VELM_API VelmReader* velmReaderOpen(const VelmFilter* filter, const char* path, VelmInfo* info, size_t infoSize);
VELM_API VelmReader* velmReaderOpen2(const VelmFilter* filter, const char* path, const VelmReadOptions* options,
                                     size_t optionsSize, VelmInfo* info, size_t infoSize);
/* VELM_OK and the next row in row (rowSize bytes, at least (width + 7) / 8);
 * VELM_DONE after the last; or the failure, as often as it is asked. */
VELM_API int32_t velmReaderNext(VelmReader* reader, uint8_t* row, size_t rowSize);
/* Stops the decode if it is still running and frees the reader. */
VELM_API void velmReaderClose(VelmReader* reader);

/* Encodes height rows of stride bytes from pixels into a new file at path:
 * written to a temporary file beside it and renamed into place, so that a
 * failure leaves no file, old or half. options null: the defaults. */
VELM_API int32_t velmWrite(const VelmFilter* filter, const char* path, uint32_t width, uint32_t height,
                           const uint8_t* pixels, size_t stride, size_t bufferSize, const VelmWriteOptions* options,
                           size_t optionsSize);
/* Fills row with packed row y (rowBytes bytes); rows are asked for in
 * order. Return VELM_OK to go on; anything else stops the write. */
typedef int32_t (*VelmRowSource)(void* user, uint32_t y, uint8_t* row, size_t rowBytes);
VELM_API int32_t velmWriteRows(const VelmFilter* filter, const char* path, uint32_t width, uint32_t height,
                               VelmRowSource source, void* user, const VelmWriteOptions* options,
                               size_t optionsSize);

/* Memory files: bytes that every call above takes by the name that
 * velmMemoryName gives, so that a caller holding a file's bytes, or wanting
 * them, needs no file on disk. Errors name the file by displayName. */
typedef struct VelmMemory VelmMemory;
/* A read-only file over the caller's bytes, which must stay valid and
 * unchanged until velmMemoryFree. displayName may be null ("<memory>"). */
VELM_API VelmMemory* velmMemoryWrap(const void* data, size_t size, const char* displayName);
/* An empty file to write into. */
VELM_API VelmMemory* velmMemoryCreate(const char* displayName);
/* A file whose bytes arrive while it is read (a download, data fed in
 * chunks): velmMemoryAppend adds bytes at its end, velmMemoryEnd says that
 * no more will come. A read, reader or check of it that has caught up with
 * the bytes given waits, on its own thread, for more or for the end; each
 * time it starts to wait it calls waiting(user), if not null, on that
 * thread, so that the feeding side can tell the bytes so far are used;
 * once velmMemoryEnd or velmMemoryFree has returned, waiting is not running
 * and is not called again. A check waits for the end too, and counts every
 * byte that comes behind the stream as trailing. velmMemoryFree without
 * velmMemoryEnd ends the stream where its bytes are: a read still at it
 * goes on to there, on the bytes it holds, and fails as cut short (named by
 * displayName) if the stream is not whole. A describe reads only what has
 * come (velmMemoryContents, velmMemoryWrap). */
typedef void (*VelmWaitingSink)(void* user);
VELM_API VelmMemory* velmMemoryCreateStream(const char* displayName, VelmWaitingSink waiting, void* user);
VELM_API int32_t velmMemoryAppend(VelmMemory* memory, const void* data, size_t size);
VELM_API int32_t velmMemoryEnd(VelmMemory* memory);
VELM_API const char* velmMemoryName(const VelmMemory* memory);
/* The bytes written so far; valid until the next write or velmMemoryFree. */
VELM_API int32_t velmMemoryContents(const VelmMemory* memory, const uint8_t** data, size_t* size);
VELM_API void velmMemoryFree(VelmMemory* memory);

/* The calling thread's last failure. */
VELM_API int32_t velmLastErrorCode(void);
/* Its code's name ("VELM_ERR_READ_FAILED"). */
VELM_API const char* velmLastErrorName(void);
/* One line: "file: cause at row N". */
VELM_API const char* velmLastErrorMessage(void);
/* The cause alone, without file and row. */
VELM_API const char* velmLastErrorCause(void);
/* The file it concerns ("" when none). */
VELM_API const char* velmLastErrorPath(void);
/* The row where it showed, or -1. */
VELM_API int64_t velmLastErrorRow(void);
/* The system's cause (an errno value) when the failure is the system's: a
 * file that could not be opened or created (ENOENT, EACCES, EISDIR, ...), as
 * the open that failed gave it; else 0. */
VELM_API int velmLastErrorSystemCause(void);
/* The name of any result code ("VELM_ERR_READ_FAILED"; a callback's own
 * result: "VELM_ERR_CALLBACK_RESULT"). */
VELM_API const char* velmCodeName(int32_t code);
/* The words a failure of that code is reported in when nothing more precise
 * is known ("" for a callback's own result). */
VELM_API const char* velmCodeCause(int32_t code);

#ifdef __cplusplus
}
#endif

#endif
