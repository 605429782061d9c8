/* The filter module's interface to its host: the records and callbacks that
 * cross the boundary, the result codes and the four exports. Usable from C
 * and C++.
 *
 * Order of calls: fltInfo on an open file before fltLoad of it (the load
 * takes resolutions and orientation from the ImageInfo the query filled, and
 * the dimensions from the bitmap the host sized from it); a save needs
 * nothing before it. The module keeps no state between calls.
 *
 * Memory: a load allocates, whatever the file, a CodecState of about 35 KB
 * of models plus the I/O buffer the host asks for, two change lists of
 * max(32768, width + 6) four-byte entries and one RunRow buffer of
 * 2 x width + 8 bytes; a save about 35 KB plus 32 KB plus (width + 7) / 8 + 1
 * bytes. Nothing grows with the height. Widths above FLT_MAX_WIDTH are refused
 * with FLT_OUT_OF_MEMORY before anything is allocated.
 */
#ifndef VELM_FILTER_H
#define VELM_FILTER_H

#include "velm/platform.h"
#include "velm/results.h"

#if defined(VELM_BUILDING_FILTER) && defined(_WIN32)
/* The module-definition file names the exports, the hook as "_VELM_Load@0". */
#define VELM_FILTER_API
#elif defined(VELM_BUILDING_FILTER)
#define VELM_FILTER_API VELM_DLL_EXPORT
#else
#define VELM_FILTER_API VELM_DLL_IMPORT
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define VELM_STDCALL __stdcall
#else
#define VELM_STDCALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes, of the module and of its codec alike; every call returns
 * them as a signed 32-bit integer. Any other value a call returns is a
 * callback's own result, passed through. Values, names and causes are in
 * velm/results.h. */
#define VELM_FLT_RESULT_(name, value, cause) FLT_##name = value,
enum FltResult {
    FLT_SUCCESS = VELM_OK,
    VELM_MODULE_FAILURES(VELM_FLT_RESULT_)
};
#undef VELM_FLT_RESULT_

/* What ended a load, as fltCheck reports it (velm/results.h). */
#define VELM_FLT_DAMAGE_(name, value, cause) FLT_DAMAGE_##name = value,
enum FltDamage {
    VELM_DAMAGE_KINDS(VELM_FLT_DAMAGE_)
};
#undef VELM_FLT_DAMAGE_

/* The widest image the module codes (its codec's limit): wider ones are
 * refused with FLT_OUT_OF_MEMORY before anything is allocated. */
#define FLT_MAX_WIDTH 0x0FFFFFFFu

/* The host's number for this format and its display name. */
#define FLT_FORMAT_CODE 26

/* Row flags handed to the load row callback. */
#define ROW_FLAGS_ALWAYS 0x13u
#define ROW_FLAG_FIRST 0x04u
#define ROW_FLAG_LAST 0x08u

/* Orientation codes. */
#define FLT_ORIENTATION_TOP_DOWN 1
#define FLT_ORIENTATION_OTHER 4

typedef struct ImageInfo {
    int32_t formatCode;        /* 26 */
    uint32_t width;
    uint32_t height;
    uint32_t bitsPerPixel;     /* as stored (1 in files this module writes) */
    uint32_t sizeLow;          /* byte size of the image in rows padded to 4 bytes */
    uint32_t sizeHigh;
    VelmChar16 formatName[20]; /* "VELM Proprietary" */
    int32_t orientation;       /* 1 or 4 */
    int32_t zeroWord;          /* 0 */
    int32_t oneWord;           /* 1 */
    int32_t xResolution;
    int32_t yResolution;
    uint32_t flags;            /* the query sets 0x40 and keeps the other bits */
} ImageInfo;

typedef struct InfoRequest {
    int32_t file;              /* opened by the host, left open */
    ImageInfo* imageInfo;
} InfoRequest;

typedef struct BitmapDesc {
    uint32_t width;
    uint32_t height;
    VelmWord paletteWord;      /* handed to kernelSetPalette by a load */
    int32_t orientation;       /* read by a save, written by a load */
    int32_t xResolution;
    int32_t yResolution;
} BitmapDesc;

/* Two words the module does not read, then four-byte colour entries: three
 * component bytes in the host's order and one byte the module writes as 0.
 * The module reads entries 0 and 1 (a host may have more). */
typedef struct PaletteRecord {
    uint32_t reserved[2];
    uint8_t colours[2][4];
} PaletteRecord;

/* Save: once, after the file is created and before the header. It must set
 * *rowBuffer and *palette when it returns 1; *context and *userData are the
 * host's. */
typedef int32_t (*SaveBeginCallback)(BitmapDesc* bitmap, VelmWord* context, int32_t bitsPerPixel,
                                     VelmWord* userData, uint8_t** rowBuffer, int32_t rowsPerCall,
                                     VelmWord passThrough1, VelmWord passThrough2, PaletteRecord** palette);
/* Save: once per row, in order; fills rowBuffer with row rowIndex, packed:
 * (width + 7) / 8 bytes, pixel 0 in the top bit of byte 0. */
typedef int32_t (*SaveRowCallback)(BitmapDesc* bitmap, VelmWord context, uint8_t* rowBuffer, uint32_t rowIndex,
                                   int32_t rowCount, VelmWord userData, VelmWord passThrough1,
                                   VelmWord passThrough2, PaletteRecord* palette);
/* Save: exactly once on every path after the file was created, after it is
 * closed. Its result is ignored. */
typedef int32_t (*SaveEndCallback)(BitmapDesc* bitmap, VelmWord* context, VelmWord* userData, uint8_t** rowBuffer,
                                   PaletteRecord** palette);
/* Load: once per row, in order, right after the row is decoded. runRow is
 * the module's buffer, overwritten by the next row (see below). */
typedef int32_t (*LoadRowCallback)(ImageInfo* imageInfo, BitmapDesc* bitmap, const uint8_t* runRow,
                                   uint32_t rowFlags, uint32_t rowIndex, int32_t rowCount, VelmWord userData);

typedef struct LoadRequest {
    const VelmChar16* fileName;
    BitmapDesc* bitmap;        /* width and height as fltInfo reported */
    LoadRowCallback rowCallback;
    VelmWord userData;
    uint32_t ioBufferSize;     /* bytes per read of the coded data */
    ImageInfo* imageInfo;      /* as fltInfo filled it for this file */
} LoadRequest;

typedef struct SaveRequest {
    const VelmChar16* fileName;
    BitmapDesc* bitmap;
    int32_t bitsPerPixel;      /* only 1 */
    VelmWord userData;         /* the begin callback may replace it */
    VelmWord passThrough1;
    VelmWord passThrough2;
    SaveBeginCallback beginCallback;
    SaveEndCallback endCallback;
    SaveRowCallback rowCallback;
} SaveRequest;

/* A RunRow: int32 count (little-endian), then count 16-bit little-endian
 * runs, alternately colour 0 and colour 1, starting with colour 0 (0 when
 * the row starts with colour 1) and ending with the colour-0 run that
 * reaches the row end (0 when it ends with colour 1). Runs over 65535 come
 * as 65535, 0, ... pairs and the remainder. The runs add up to the width;
 * the record never exceeds 2 x width + 8 bytes. */
static inline int32_t velmRunRowCount(const uint8_t* runRow) {
    return (int32_t)((uint32_t)runRow[0] | ((uint32_t)runRow[1] << 8) | ((uint32_t)runRow[2] << 16) |
                     ((uint32_t)runRow[3] << 24));
}
static inline uint32_t velmRunRowRun(const uint8_t* runRow, int32_t i) {
    return (uint32_t)runRow[4 + 2 * i] | ((uint32_t)runRow[5 + 2 * i] << 8);
}

/* fltCheck: a load that also says what it found. It runs `load` exactly as
 * fltLoad runs it (same rows to the same callback, same result) and fills
 * the rest, so that a host can name damage without decoding twice:
 *   damage       FLT_DAMAGE_NONE, or what ended the load with FLT_READ_FAILED
 *   damageRow    the row it showed in (not delivered); the last row for
 *                FLT_DAMAGE_TAIL_NOT_CLEAR, which shows after every row
 *   streamBytes  once every row decoded: the length of the coded data that
 *                its encoder's flush makes (the bytes behind it are not the
 *                stream's; fewer means the file lacks some of its end)
 * A diagnostic entry beside the four: hosts that do not know it use fltLoad. */
typedef struct CheckRequest {
    LoadRequest load;
    uint32_t damage;           /* an FltDamage */
    uint32_t damageRow;
    uint32_t streamBytesLow;
    uint32_t streamBytesHigh;
} CheckRequest;

/* 1 and the ImageInfo filled when the open file is of this format; 0 and
 * the ImageInfo untouched otherwise. */
VELM_FILTER_API int32_t fltInfo(InfoRequest* request);
/* FLT_SUCCESS, a negative result code, or a row callback's result. */
VELM_FILTER_API int32_t fltLoad(LoadRequest* request);
/* FLT_SUCCESS, a negative result code, or a callback's result. */
VELM_FILTER_API int32_t fltSave(SaveRequest* request);
/* As fltLoad, with what the load found (CheckRequest). */
VELM_FILTER_API int32_t fltCheck(CheckRequest* request);
/* Hands the address of this entry point to kernelModuleHook and returns its
 * answer. On 32-bit Windows it is exported as "_VELM_Load@0" (stdcall, no
 * arguments); ELF cannot carry that name, so there it is plain VELM_Load. */
VELM_FILTER_API int32_t VELM_STDCALL VELM_Load(void);

#ifdef __cplusplus
}
#endif

#endif
