// Pages from any file the tool reads: the format itself, PBM, PNG, or TIFF,
// which may hold many. Rows come one at a time, in order.
#pragma once

#include "conversion.h"

#include <functional>

namespace velm::convert {

// A file of the format as a raster: its size, resolution (where it has
// one), colours and orientation.
raster::RasterInfo rasterInfoOf(const ImageDescription& d);

// What inputs are read, for messages and help.
extern const char* const READ_FORMATS;

// The input's format: the one given, else by content, then by extension.
// Unknown: an error that says what is read (and which format it is, when it
// is one people try that is not read: JPEG, GIF, BMP, ...).
raster::Format inputFormat(const InputFile& in, std::optional<raster::Format> given = std::nullopt);
// That error for an input of no format read, from its first bytes (the
// first UNREAD_MAGIC_BYTES tell every format it names).
inline constexpr size_t UNREAD_MAGIC_BYTES = 12;
[[noreturn]] void refuseUnknownFormat(const std::string& name, const uint8_t* first, size_t n);

// A reader for any raster input, scanned-page PDFs included.
// Its pixel limit is the options' own, else the filter's.
std::unique_ptr<raster::RasterReader> openInput(const Filter& filter, raster::Format format, const std::string& path,
                                                const raster::ReaderOptions& options);

// The warning for a file of the format whose stream is followed by bytes,
// with their count where the read found where its stream ends.
std::string trailingBytesWarning(const std::string& name, const ImageDescription& d);
// The host's part of a read's options, set to find where the stream ends,
// to the byte.
velm::ReadOptions exactEndReading(const velm::ReadOptions& options);

// Pages in the input: a TIFF's directories, a PDF's pages, one for anything else.
uint32_t pageCount(const InputFile& in, raster::Format format);

// Reads page `page` (from 0): `start` learns its description, then `row`
// gets every row. Failures of the input name it as the user gave it.
void readPage(const Filter& filter, const InputFile& in, raster::Format format, uint32_t page,
              const raster::ReaderOptions& options, const std::function<void(const raster::RasterInfo&)>& start,
              const RowSink& row);

}  // namespace velm::convert
