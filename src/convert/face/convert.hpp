// What whole-file conversion offers the front ends (the tool, the Python
// module): converting one file, the documents of many pages, the batch plan,
// and the batch's C entries. The one header of this library that the front
// ends include; the rest of src/convert (the OCR threads, the page sources)
// is its own.
#pragma once

#include "../batch.h"
#include "../c_convert.h"
#include "../conversion.h"
#include "../documents.h"
#include "../request.h"
#include "../ocr_languages.h"
#include "c_batch.h"
