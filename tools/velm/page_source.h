// Pages from any file the tool reads: the format itself, PBM, PNG, or TIFF,
// which may hold many. Rows come one at a time, in order.
#pragma once

#include "tool.h"

#include <functional>

namespace velm::tool {

// The input's format: the one given, else by content, then by extension.
Format inputFormat(const InputFile& in, std::optional<Format> given = std::nullopt);

// A reader for any raster input, scanned-page PDFs included.
std::unique_ptr<RasterReader> openInput(Format format, const std::string& path, const ReadOptions& options);

// Pages in the input: a TIFF's directories, a PDF's pages, one for anything else.
uint32_t pageCount(const InputFile& in, Format format);

// Reads page `page` (from 0): `start` learns its description, then `row`
// gets every row. Failures of the input name it as the user gave it.
void readPage(const Filter& filter, const InputFile& in, Format format, uint32_t page, const ReadOptions& options,
              const std::function<void(const RasterInfo&)>& start, const RowSink& row);

}  // namespace velm::tool
