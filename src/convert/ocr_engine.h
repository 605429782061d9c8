/* What the OCR helper (velm-ocr-helper, the program the conversion starts
 * when a command asks for text) asks of the OCR library (libvelm_ocr), which
 * it loads: plain C, so the one library that links libtesseract can be left
 * out of an installation without the others noticing. Not installed; both
 * sides are built from this tree. */
#ifndef VELM_OCR_ENGINE_H
#define VELM_OCR_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bumped whenever a record or a call below changes. */
#define VELM_OCR_INTERFACE 5

typedef struct VelmOcrEngine VelmOcrEngine;

/* A recognised word: its text (UTF-8) and box, and the box of its line, in
 * pixels of the image given, from its top-left corner (right and bottom
 * exclusive); and, where the engine finds one, its line's baseline, the
 * line through (baseX1, baseY1) and (baseX2, baseY2), which slopes as the
 * line does on a skewed page. */
typedef struct VelmOcrWord {
    const char* text;
    int32_t left, top, right, bottom;
    int32_t lineTop, lineBottom;
    int32_t lineStart; /* nonzero for the first word of a line */
    float confidence;  /* 0..100 */
    int32_t hasBaseline;
    int32_t baseX1, baseY1, baseX2, baseY2;
    /* The way its line runs, counter-clockwise from left to right: 0, or
     * 90 (bottom to top), 180, 270 (top to bottom) on a vertical line. */
    int32_t direction;
} VelmOcrWord;

typedef void (*VelmOcrWordSink)(void* user, const VelmOcrWord* word);

/* The forms of a page's whole text that velmOcrRecogniseWithTexts can hand
 * back beside its words, from the same recognition: plain text (lines of
 * words), an hOCR page (the ocr_page element) and an ALTO page (the Page
 * element), both with each word's confidence. */
enum {
    VELM_OCR_PLAIN = 1,
    VELM_OCR_HOCR = 2,
    VELM_OCR_ALTO = 4,
};
typedef void (*VelmOcrTextSink)(void* user, int32_t form, const char* text);

/* The interface version this library was built with. */
int32_t velmOcrInterface(void);
/* The engine's version ("5.3.0"). */
const char* velmOcrEngineVersion(void);

/* The folder the engine takes its data from, given `dataPath` (null: its own
 * default), into `folder`; each language whose data lies there is handed to
 * `installed`. 1 on success; 0 with the cause in `folder`. */
int32_t velmOcrDataFolder(const char* dataPath, char* folder, size_t folderSize,
                          void (*installed)(void* user, const char* language), void* user);

/* An engine for the `count` languages (tesseract's names, "eng", "deu") from
 * the data in `dataPath` (null: the engine's own default). Null on failure,
 * with the name of the language whose data could not be loaded in `error`
 * (empty when the engine does not tell). An engine is used by one thread at
 * a time. */
VelmOcrEngine* velmOcrCreate(const char* dataPath, const char* const* languages, size_t count, char* error,
                             size_t errorSize);
void velmOcrDestroy(VelmOcrEngine* engine);
/* The folder the engine's data came from. */
const char* velmOcrDataPath(const VelmOcrEngine* engine);

/* Recognises one page of packed 1-bit rows (pixel 0 in the top bit, `stride`
 * bytes a row, bit 1 paper and bit 0 ink) at `dpi`, handing each word to
 * `sink` in reading order. 1 on success; 0 with the cause in `error`. */
int32_t velmOcrRecognise(VelmOcrEngine* engine, const uint8_t* bits, uint32_t width, uint32_t height, uint32_t stride,
                         int32_t dpi, VelmOcrWordSink sink, void* user, char* error, size_t errorSize);
/* As velmOcrRecognise, and then each form of the page's text in `forms`
 * (VELM_OCR_PLAIN | ...) handed to `texts`; `pageNumber` (from 0) numbers
 * the page in the hOCR and ALTO elements' ids, so that the pages of one
 * document, recognised apart, keep ids of their own. */
int32_t velmOcrRecogniseWithTexts(VelmOcrEngine* engine, const uint8_t* bits, uint32_t width, uint32_t height,
                                  uint32_t stride, int32_t dpi, int32_t forms, int32_t pageNumber,
                                  VelmOcrWordSink sink, VelmOcrTextSink texts, void* user, char* error,
                                  size_t errorSize);

/* How far the page in `bits` (as velmOcrRecognise takes it) must be turned
 * clockwise to read upright, 0, 90, 180 or 270, into `turn`, and how sure the
 * engine is of it (its orientation confidence, 0 and up) into `confidence`,
 * from the engine's orientation data (osd.traineddata beside the languages).
 * 1 on success; 0 with the cause in `error`. */
int32_t velmOcrOrientation(VelmOcrEngine* engine, const uint8_t* bits, uint32_t width, uint32_t height,
                           uint32_t stride, int32_t dpi, int32_t* turn, float* confidence, char* error,
                           size_t errorSize);

#ifdef __cplusplus
}
#endif

#endif
