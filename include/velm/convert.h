/* Whole-file conversion through the C interface: any image the raster
 * library reads (PBM, PGM, PPM, PAM, PNG, TIFF, scanned-page PDF, the format
 * itself) to any it writes (the format, PBM, PNG, TIFF (G4) or PDF). The
 * same code as the velm tool's convert, so the outputs are byte for byte
 * the tool's. A multi-page input gives its first page (or `page`) to the
 * format, PBM or PNG, and every page to TIFF and PDF.
 *
 * Results, errors and threads as in velm/velm.h: VELM_OK or a VELM_ERR_*
 * code, the details in velmLastError*; several threads may convert with one
 * filter at once. The output appears only when complete (a temporary file
 * beside it is renamed into place); on failure nothing is left behind.
 */
#ifndef VELM_CONVERT_H
#define VELM_CONVERT_H

#include "velm/velm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Receives one warning (a kept-rows notice under lenient, bytes after the
 * stream): a one-line message naming the file. */
typedef void (*VelmWarningSink)(void* user, const char* message);

typedef struct VelmConvertOptions {
    const char* to;          /* "velm", "pbm", "png", "tiff" or "pdf"; null (default): by the output's extension */
    const char* inFormat;    /* the input's format ("velm", "pbm", "png", "tiff", "pdf"); null: by content, then extension */
    /* The numbers below are refused outside their option's range
     * (velm/options.h) but for their "not given" marker, the default. */
    int32_t threshold;       /* VELM_THRESHOLD_NOT_GIVEN: only images of two colours; 0..255: luminance below it is ink */
    int64_t page;            /* VELM_PAGE_NOT_GIVEN: the first; else this page (from 0) of a TIFF or PDF */
    int32_t lenient;         /* nonzero: on a cut input or a damaged stream keep the rows before it, the rest blank, and warn */
    int32_t xResolution;     /* dpi to store; VELM_RESOLUTION_NOT_GIVEN: the input's, else VELM_DEFAULT_RESOLUTION */
    int32_t yResolution;     /* VELM_RESOLUTION_NOT_GIVEN: the input's, else xResolution */
    int32_t orientation;     /* 1..8 to store; VELM_ORIENTATION_NOT_GIVEN: the input's */
    const char* colour0;     /* colour of bit value 0, as velmParseColour reads it; null: the input's */
    const char* colour1;     /* colour of bit value 1 */
    const char* title;       /* PDF title; null: the input's name */
    uint64_t maxPixels;      /* refuse inputs that declare more pixels; default VELM_DEFAULT_MAX_PIXELS, 0 none */
    VelmWarningSink warn;    /* null (default): "velm: warning: ..." on standard error */
    void* warnUser;
    /* Text under a PDF's pages, searchable and copyable where the words show
     * (through the OCR helper, libvelm_ocr and tesseract; VELM_ERR_NO_OCR
     * without them or with damaged language data, VELM_ERR_INVALID_ARGUMENT
     * for a language list that is not one, osd, or a language without data,
     * before any output is made). */
    const char* ocr;         /* languages to recognise, "eng" or "eng+deu"; null (default): no text; "" is refused */
    int32_t ocrDpi;          /* resolution the recognition assumes, 1..65535; 0 (default): the page's, else 200 */
    const char* ocrData;     /* the folder of the languages' data; null (default): tesseract's own */
    /* How a PDF output's page images are coded: "g4" (CCITT G4, which every
     * PDF reader decodes) or "jbig2" (a lossless JBIG2 generic region, about
     * 0.7 of G4's bytes on scanned pages); null (default): G4. Refused for
     * an output of another format. */
    const char* pdfCodec;
    /* PBM and PNG cannot say how a page is seen: a page whose rows show
     * bottom-up is written to them as it is seen (turned upright, as
     * tifftopnm does); nonzero keeps the rows in the order they are stored. */
    int32_t storedRows;
    /* A PDF output's information beside its title, in the document
     * information (and in its XMP with pdfa); null (default): none. */
    const char* author;
    const char* subject;
    const char* keywords;
    /* Nonzero: a PDF output is PDF/A-2 (level U), as archives keep it: XMP
     * metadata in step with the information, an sRGB output intent; its page
     * images are the very streams of the plain PDF. Refused for an output
     * of another format. */
    int32_t pdfa;
    double ocrTimeout;       /* seconds a page's recognition may take, after which the page is kept without
                                text (with a warning); 0 (default): no limit */
    /* With ocr: a PDF page that has text already (a searchable PDF's) is
     * refused (VELM_ERR_INVALID_ARGUMENT) unless one of these says what to
     * do: nonzero skipText keeps its text and leaves it unrecognised,
     * nonzero redoOcr drops its text and recognises it anew. Without ocr a
     * PDF output always keeps such a page's text. */
    int32_t skipText;
    int32_t redoOcr;
    /* With ocr: files of the recognised text beside the PDF, from the same
     * recognition, staged and put in place with it; null (default): none.
     * Plain UTF-8 text with a form feed between pages; hOCR (XHTML); ALTO
     * (version 3). Refused by velmBatchPlan's conversions, whose documents
     * are many. */
    const char* sidecar;
    const char* hocr;
    const char* alto;
    /* Nonzero, with ocr: each page that reads sideways or upside down is
     * turned by its /Rotate (its image as it is) and recognised upright. */
    int32_t rotatePages;
} VelmConvertOptions;

/* The defaults above. */
VELM_API void velmConvertOptionsInit(VelmConvertOptions* options, size_t optionsSize);

/* Converts `input` into `output` (as velm convert does one file, "-" for
 * the standard input or output as in the tool). VELM_ERR_INVALID_ARGUMENT
 * for options that do not fit (an unknown format, a bad colour, a page of a
 * format without pages, an output that is the input, text recognition or a
 * setting only this format stores asked of another format) and for an
 * output whose name says another format than `to` (a name whose extension
 * names no format, or none, takes `to`). The rules are velm convert's:
 * every door refuses the same requests. */
VELM_API int32_t velmConvert(const VelmFilter* filter, const char* input, const char* output,
                             const VelmConvertOptions* options, size_t optionsSize);

/* VELM_OK when the options fit, as velmConvert checks them (each value in
 * its range, the rules between them, `to` against them when given), and
 * the text they ask for (ocr, ocrData) can be made here: the OCR helper and
 * library are there and so is each language's data. Else
 * VELM_ERR_INVALID_ARGUMENT for options that do not fit (a language without
 * data among them: the message lists those installed, and Debian's package
 * where Debian has one), or VELM_ERR_NO_OCR, with the cause in
 * velmLastErrorMessage. For a batch, before any file is converted, so that a
 * refusal comes once and not for every file. */
VELM_API int32_t velmConvertCheckOcr(const VelmConvertOptions* options, size_t optionsSize);

#ifdef __cplusplus
}
#endif

#endif
