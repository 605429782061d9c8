// velm._velm: the C interface for Python. Sources are a file name (bytes,
// as the file system spells it) or a contiguous buffer held in memory; every
// decode and encode runs with the GIL released. The package around it
// (velm/) turns paths, file objects and arrays into these and checks the
// arguments' types; the host library decides everything about the file.
#include "c_bridge.hpp"
#include "colour_rules.hpp"
#include "convert.hpp"
#include "velm/convert.h"
#include "velm/output_file.hpp"
#include "velm/plain_text.hpp"
#include "velm/host.hpp"
#include "velm/velm.h"
#include "packed_image.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

py::object errorFactory;

// Raises velm.Error (or the subclass the factory picks) from the calling
// thread's last error.
[[noreturn]] void raiseLastError() {
    const int32_t code = velmLastErrorCode();
    const int64_t row = velmLastErrorRow();
    // The message, the path and the cause name files, in the file
    // system's bytes: the package decodes them as it decodes names.
    const py::tuple args = py::make_tuple(py::bytes(velmLastErrorMessage()), code, py::str(velmLastErrorName()),
                                          py::bytes(velmLastErrorPath()), row < 0 ? py::none() : py::cast(row),
                                          py::bytes(velmLastErrorCause()), velmLastErrorSystemCause());
    if (!errorFactory) {
        PyErr_SetString(PyExc_OSError, velmLastErrorMessage());
        throw py::error_already_set();
    }
    py::object error = errorFactory(*args);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

const VelmFilter* filter() {
    static VelmFilter* loaded = nullptr;
    if (!loaded) {
        loaded = velmFilterLoad(nullptr);
        if (!loaded) raiseLastError();
    }
    return loaded;
}

// A call's pixel limit (0: none), passed to the host with the call, which
// checks it from the header before any pixel memory exists and refuses in
// its own words.
VelmReadOptions limitOf(uint64_t maxPixels) {
    VelmReadOptions options;
    velmReadOptionsInit(filter(), &options, sizeof options);
    options.maxPixels = maxPixels;
    return options;
}

// A caller's bytes as one contiguous block, held for as long as this
// lives. PyBUF_SIMPLE makes the exporter refuse a strided view (BufferError)
// rather than hand out the buffer under it; the package copies those first.
class HeldBuffer {
public:
    explicit HeldBuffer(const py::object& data) {
        if (PyObject_GetBuffer(data.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    }
    ~HeldBuffer() { PyBuffer_Release(&view_); }
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    const void* data() const { return view_.buf; }
    size_t size() const { return size_t(view_.len); }

private:
    Py_buffer view_{};
};

// A source or target: a file by name, or a memory file over a buffer (or an
// empty one to write into) that lives as long as this does.
class Place {
public:
    Place(const py::object& path, const py::object& data, const std::string& display, bool forWriting) {
        if (!path.is_none()) {
            name_ = path.cast<std::string>();  // bytes
            if (name_.find('\0') != std::string::npos) throw py::value_error("embedded null byte in the file name");
            return;
        }
        if (forWriting) {
            memory_ = velmMemoryCreate(display.c_str());
        } else {
            held_ = std::make_unique<HeldBuffer>(data);
            memory_ = velmMemoryWrap(held_->data(), held_->size(), display.c_str());
        }
        if (!memory_) raiseLastError();
        name_ = velmMemoryName(memory_);
    }
    ~Place() {
        if (memory_) velmMemoryFree(memory_);
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    const char* name() const { return name_.c_str(); }
    py::bytes contents() const {
        const uint8_t* data = nullptr;
        size_t size = 0;
        if (velmMemoryContents(memory_, &data, &size) != VELM_OK) raiseLastError();
        return py::bytes(reinterpret_cast<const char*>(data), size);
    }

private:
    std::string name_;
    VelmMemory* memory_ = nullptr;
    std::unique_ptr<HeldBuffer> held_;
};

py::tuple infoTuple(const VelmInfo& i) {
    auto colour = [](const VelmColour& c) { return py::make_tuple(c.r, c.g, c.b); };
    return py::make_tuple(i.headerKind == VELM_HEADER_LONG ? "long" : "short", i.width, i.height, i.bitsPerPixel,
                          i.xResolution, i.yResolution, i.orientation,
                          py::make_tuple(colour(i.colours[0]), colour(i.colours[1])), i.fileSize, i.streamSize);
}

// Whether bytes start as a file of the format does, by the host's
// signatures: one of them, or (fewer bytes than a signature has) the start
// of one. Decides whether a bytes argument is data or a file name; what the
// bytes hold is the host's to say when it reads them.
bool startsLikeFile(const py::bytes& data) {
    const char* bytes = PyBytes_AS_STRING(data.ptr());
    const size_t n = size_t(PyBytes_GET_SIZE(data.ptr()));
    if (velmRecognises(bytes, n) == VELM_OK) return true;
    const uint8_t* signature = nullptr;
    size_t size = 0;
    for (size_t i = 0; velmSignature(i, &signature, &size) == VELM_OK; ++i)
        if (n > 0 && n < size && std::memcmp(bytes, signature, n) == 0) return true;
    return false;
}

// The header's description of the whole file at `place`, without the GIL.
py::tuple describe(const py::object& path, const py::object& data, const std::string& display) {
    const VelmFilter* f = filter();
    Place place(path, data, display, false);
    VelmInfo info{};
    int32_t r;
    {
        py::gil_scoped_release unlocked;
        r = velmDescribe(f, place.name(), &info, sizeof info);
    }
    if (r != VELM_OK) raiseLastError();
    return infoTuple(info);
}

// Whether the host takes these bytes (the start of a file, or all of it)
// for the start of a file of the format: anything but "not recognised",
// a header cut short included.
bool recognises(const py::object& data) {
    const VelmFilter* f = filter();
    Place place(py::none(), data, "<prefix>", false);
    VelmInfo info{};
    const int32_t r = velmDescribe(f, place.name(), &info, sizeof info);
    return r != VELM_ERR_NOT_RECOGNISED;
}

// The packed image as an array of (height, (width + 7) / 8) bytes, and the
// description. The array is made once the host has read the header and
// passed its pixel count against maxPixels (0: no limit), so a header that
// claims too much costs nothing.
struct ImageRead {
    std::optional<py::array_t<uint8_t>> packed;
    uint8_t* bits = nullptr;
    size_t rowBytes = 0;
    uint32_t delivered = 0;  // rows the host has handed over
    VelmInfo info{};
    std::optional<py::error_already_set> failure;  // of making the array
};

int32_t startImage(void* user, const VelmInfo* info) {
    auto& read = *static_cast<ImageRead*>(user);
    read.info = *info;
    read.rowBytes = (size_t(info->width) + 7) / 8;
    py::gil_scoped_acquire locked;
    try {
        read.packed.emplace(std::vector<py::ssize_t>{py::ssize_t(info->height), py::ssize_t(read.rowBytes)});
        read.bits = read.packed->mutable_data();
    } catch (py::error_already_set& e) {
        read.failure.emplace(std::move(e));
        return VELM_ERR_OUT_OF_MEMORY;
    }
    return VELM_OK;
}

int32_t imageRow(void* user, uint32_t y, const uint8_t* row, size_t rowBytes) {
    auto& read = *static_cast<ImageRead*>(user);
    if (rowBytes) std::memcpy(read.bits + size_t(y) * read.rowBytes, row, rowBytes);
    read.delivered = y + 1;
    return VELM_OK;
}

// (packed rows, description, warning, rows delivered). With `lenient`,
// damaged coded data once the header has been read does not raise: the
// host keeps the rows before it, the rest paper (bit 0), as every output of
// a lenient decode keeps them, and the warning is its words for it (None
// when nothing was damaged). Any other failure, and damage without
// `lenient`, raises.
py::tuple readImage(const py::object& path, const py::object& data, const std::string& display, uint64_t maxPixels,
                    bool lenient) {
    const VelmFilter* f = filter();
    const VelmReadOptions options = limitOf(maxPixels);
    Place place(path, data, display, false);
    ImageRead read;
    const char* warning = nullptr;
    int32_t r;
    {
        py::gil_scoped_release unlocked;
        r = lenient ? velmReadRowsKeepingDamage(f, place.name(), &options, sizeof options, startImage, imageRow, &read,
                                                &warning)
                    : velmReadRows2(f, place.name(), &options, sizeof options, startImage, imageRow, &read);
    }
    if (read.failure) throw std::move(*read.failure);
    if (r != VELM_OK) raiseLastError();
    py::object said = warning ? py::object(py::str(warning)) : py::object(py::none());
    return py::make_tuple(std::move(*read.packed), infoTuple(read.info), said, read.delivered);
}

// An image's pixels through the colour rules' two-colour test, as every
// reader of other formats takes them: samples is a C-contiguous (height,
// width, channels) array of uint8 or uint16, 0..maxValue, channels 1 grey,
// 2 grey and alpha, 3 RGB, 4 RGB and alpha. Returns (packed rows, colours
// of bit values 0 and 1, None, None), (None, None, (x, y), None) at the
// first pixel of a third colour, or (None, None, None, cause) for an image
// the colour rules refuse (its marks only in its alpha).
template <typename Sample>
py::tuple twoColoursOf(const py::array& samples, uint32_t maxValue) {
    const auto height = uint32_t(samples.shape(0)), width = uint32_t(samples.shape(1));
    velm::colour::TwoColours state;
    state.layout = velm::colour::Layout{unsigned(samples.shape(2)), maxValue};
    const size_t rowBytes = (size_t(width) + 7) / 8, rowSamples = size_t(width) * state.layout.channels;
    py::array_t<uint8_t> packed(std::vector<py::ssize_t>{py::ssize_t(height), py::ssize_t(rowBytes)});
    const auto* in = static_cast<const Sample*>(samples.data());
    uint8_t* out = packed.mutable_data();
    bool two = true;
    uint32_t x = 0, y = 0;
    {
        py::gil_scoped_release unlocked;
        for (; y < height && two; ++y)
            two = velm::colour::twoColourRow(state, in + y * rowSamples, width, out + y * rowBytes, &x);
    }
    if (!two) return py::make_tuple(py::none(), py::none(), py::make_tuple(x, y - 1), py::none());
    const velm::colour::TwoColourResult result = velm::colour::finish(state);
    if (result.marksOnlyInAlpha)
        return py::make_tuple(py::none(), py::none(), py::none(), py::str(velm::colour::MARKS_ONLY_IN_ALPHA));
    if (result.invert && width) {
        const auto last = uint8_t(0xFF << ((8 - width % 8) % 8));  // padding bits stay 0
        for (uint32_t row = 0; row < height; ++row) {
            uint8_t* bits = out + row * rowBytes;
            for (size_t i = 0; i < rowBytes; ++i) bits[i] = uint8_t(~bits[i]);
            bits[rowBytes - 1] &= last;
        }
    }
    auto rgb = [](const velm::Colour& c) { return py::make_tuple(c.r, c.g, c.b); };
    return py::make_tuple(packed, py::make_tuple(rgb(result.colours[0]), rgb(result.colours[1])), py::none(),
                          py::none());
}

// Packed rows (height, (width + 7) / 8) stored as an EXIF orientation code
// says, turned as the page is meant to be seen: the turn the TIFF reader
// makes, for the Pillow plugin's save of orientations the format cannot say.
py::array_t<uint8_t> uprightPage(const py::array_t<uint8_t, py::array::c_style>& packed, uint32_t width,
                                 int orientation) {
    if (packed.ndim() != 2 || size_t(packed.shape(1)) != (size_t(width) + 7) / 8)
        throw py::value_error("packed must be (height, (width + 7) / 8) rows");
    velm::raster::PackedImage stored;
    stored.width = width;
    stored.height = uint32_t(packed.shape(0));
    stored.bits.assign(packed.data(), packed.data() + packed.size());
    velm::raster::PackedImage turned;
    {
        py::gil_scoped_release unlocked;
        turned = velm::raster::upright(std::move(stored), orientation);
    }
    py::array_t<uint8_t> out(std::vector<py::ssize_t>{py::ssize_t(turned.height), py::ssize_t(turned.rowBytes())});
    if (!turned.bits.empty()) std::memcpy(out.mutable_data(), turned.bits.data(), turned.bits.size());
    return out;
}

py::tuple twoColours(const py::array& samples, uint32_t maxValue) {
    if (samples.ndim() != 3 || samples.shape(2) < 1 || samples.shape(2) > 4 ||
        !(samples.flags() & py::array::c_style))
        throw py::value_error("samples must be a C-contiguous (height, width, 1..4) array");
    if (py::isinstance<py::array_t<uint8_t>>(samples) && maxValue <= 0xFF) return twoColoursOf<uint8_t>(samples, maxValue);
    if (py::isinstance<py::array_t<uint16_t>>(samples) && maxValue <= 0xFFFF)
        return twoColoursOf<uint16_t>(samples, maxValue);
    throw py::value_error("samples must be uint8 or uint16, within maxValue");
}

// The host's check: the whole stream decoded, nothing kept. The
// description when sound; else the host's finding (its cause and row) is
// raised.
py::tuple checkFile(const py::object& path, const py::object& data, const std::string& display, uint64_t maxPixels) {
    const VelmFilter* f = filter();
    const VelmReadOptions options = limitOf(maxPixels);
    Place place(path, data, display, false);
    VelmInfo info{};
    int32_t r;
    {
        py::gil_scoped_release unlocked;
        r = velmCheck(f, place.name(), &options, sizeof options, &info, sizeof info);
    }
    if (r != VELM_OK) raiseLastError();
    return infoTuple(info);
}

// A path as the file system spells it. A NUL would end the name the
// system sees early (page.velm\0junk opening page.velm): refused, as
// Python's own open refuses it.
std::string pathOf(const py::object& path, const char* what) {
    if (!py::isinstance<py::bytes>(path)) throw py::type_error(std::string(what) + " must be a path");
    std::string p = path.cast<py::bytes>();
    if (p.find('\0') != std::string::npos) throw py::value_error(std::string(what) + ": embedded null byte");
    return p;
}

std::optional<std::string> optionalPath(const py::object& path, const char* what) {
    if (path.is_none()) return std::nullopt;
    return pathOf(path, what);
}

// A text option: None, or a str that UTF-8 can hold (a lone surrogate
// raises UnicodeEncodeError, a ValueError) and without a NUL.
std::optional<std::string> textOf(const py::object& text, const char* name) {
    if (text.is_none()) return std::nullopt;
    if (!py::isinstance<py::str>(text))
        throw py::type_error(std::string(name) + " must be a str, not " + std::string(py::str(text.get_type().attr("__name__"))));
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!utf8) throw py::error_already_set();
    std::string t(utf8, size_t(size));
    if (t.find('\0') != std::string::npos) throw py::value_error(std::string(name) + ": embedded null byte");
    return t;
}

// A whole-number option: None, or an int (not a bool). One past 64 bits is
// refused by the host's check of its range in the value's own digits, so
// that the message names the number given.
std::optional<int64_t> numberOf(const py::object& value, const char* name, int option) {
    if (value.is_none()) return std::nullopt;
    if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value))
        throw py::type_error(std::string(name) + " must be an int, not " +
                             std::string(py::str(value.get_type().attr("__name__"))));
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow) {
        const std::string digits = py::str(value);
        if (velm::guardedCall([&] { velm::checkOptionText(option, digits, name); }) != VELM_OK) raiseLastError();
    }
    return v;
}

// A number of seconds: None, or an int or a float (not a bool); its range
// is the one check's.
std::optional<double> secondsOf(const py::object& value, const char* name) {
    if (value.is_none()) return std::nullopt;
    if ((!py::isinstance<py::int_>(value) && !py::isinstance<py::float_>(value)) || py::isinstance<py::bool_>(value))
        throw py::type_error(std::string(name) + " must be a number of seconds, not " +
                             std::string(py::str(value.get_type().attr("__name__"))));
    return value.cast<double>();
}

// Encodes packed rows (a C-contiguous (height, >= (width + 7) / 8) uint8
// array) to the file at path, or to memory when path is None, whose bytes
// it returns. The package has checked the options' types.
// The resolutions and orientation go to the host as they are, which holds
// them to the page's ranges; only a number no 32-bit field can carry is
// refused here, by the host's widest range.
int32_t writeField(const py::int_& value, int option, const char* name) {
    const int64_t v = *numberOf(value, name, option);
    if (v < INT32_MIN || v > INT32_MAX) {
        if (velmOptionCheck(option, v, name) != VELM_OK) raiseLastError();
    }
    return int32_t(v);
}

py::object writeImage(const py::object& path, const std::string& display,
                      const py::array_t<uint8_t, py::array::c_style>& packed, uint32_t width, const py::int_& xres,
                      const py::int_& yres, const py::int_& orientation, const py::sequence& colours) {
    const VelmFilter* f = filter();
    if (packed.ndim() != 2) throw py::value_error("packed rows must be a 2-D array");
    VelmWriteOptions options;
    velmWriteOptionsInit(&options, sizeof options);
    options.xResolution = writeField(xres, VELM_OPTION_LONG_HEADER_RESOLUTION, "x resolution");
    options.yResolution = writeField(yres, VELM_OPTION_LONG_HEADER_RESOLUTION, "y resolution");
    options.orientation = writeField(orientation, VELM_OPTION_ORIENTATION, "orientation");
    for (int e = 0; e < 2; ++e) {
        const py::sequence c = colours[e];
        options.colours[e] = VelmColour{c[0].cast<uint8_t>(), c[1].cast<uint8_t>(), c[2].cast<uint8_t>()};
    }
    Place place(path, py::none(), display, true);
    const uint32_t height = static_cast<uint32_t>(packed.shape(0));
    const size_t stride = static_cast<size_t>(packed.shape(1));
    const uint8_t* pixels = packed.data();
    int32_t r;
    {
        py::gil_scoped_release unlocked;
        r = velmWrite(f, place.name(), width, height, pixels, stride, stride * height, &options, sizeof options);
    }
    if (r != VELM_OK) raiseLastError();
    if (path.is_none()) return place.contents();
    return py::none();
}

// Rows on request, each decoded while the GIL is released.
class Reader {
public:
    Reader(const py::object& path, const py::object& data, const std::string& display, uint64_t maxPixels)
        : place_(std::make_unique<Place>(path, data, display, false)) {
        const VelmFilter* f = filter();
        const VelmReadOptions options = limitOf(maxPixels);
        VelmInfo info{};
        {
            py::gil_scoped_release unlocked;
            reader_ = velmReaderOpen2(f, place_->name(), &options, sizeof options, &info, sizeof info);
        }
        if (!reader_) raiseLastError();
        info_ = infoTuple(info);
        rowBytes_ = (size_t(info.width) + 7) / 8;
    }
    ~Reader() { close(); }
    py::tuple info() const { return info_; }
    // The next packed row as bytes, or None after the last.
    py::object next() {
        if (!reader_) throw py::value_error("the reader is closed");
        std::string row(rowBytes_, '\0');
        int32_t r;
        {
            py::gil_scoped_release unlocked;
            r = velmReaderNext(reader_, reinterpret_cast<uint8_t*>(row.data()), row.size());
        }
        if (r == VELM_DONE) return py::none();
        if (r != VELM_OK) raiseLastError();
        return py::bytes(row);
    }
    void close() {
        if (!reader_) return;
        VelmReader* r = reader_;
        reader_ = nullptr;
        {
            py::gil_scoped_release unlocked;
            velmReaderClose(r);
        }
        place_.reset();
    }

private:
    std::unique_ptr<Place> place_;
    VelmReader* reader_ = nullptr;
    py::tuple info_;
    size_t rowBytes_ = 0;
};

// A conversion as Python asks for it, in Python's names for the options
// (to=, ocr_dpi=), for the one check of a request that every door calls.
velm::convert::ConversionRequest requestOf(const py::kwargs& k, velm::convert::Door door) {
    using velm::convert::RequestOption;
    velm::convert::ConversionRequest r;
    r.door = door;
    auto get = [&](const char* name) { return k.contains(name) ? py::object(k[name]) : py::object(py::none()); };
    r.to = textOf(get("to"), "to");
    r.inFormat = textOf(get("in_format"), "in_format");
    r.threshold = numberOf(get("threshold"), "threshold", VELM_OPTION_THRESHOLD);
    r.page = numberOf(get("page"), "page", VELM_OPTION_PAGE);
    r.lenient = py::bool_(get("lenient"));
    r.resolution = numberOf(get("resolution"), "resolution", VELM_OPTION_LONG_HEADER_RESOLUTION);
    r.xResolution = numberOf(get("xres"), "xres", VELM_OPTION_LONG_HEADER_RESOLUTION);
    r.yResolution = numberOf(get("yres"), "yres", VELM_OPTION_LONG_HEADER_RESOLUTION);
    r.orientation = numberOf(get("orientation"), "orientation", VELM_OPTION_ORIENTATION);
    r.colour0 = textOf(get("colour0"), "colour0");
    r.colour1 = textOf(get("colour1"), "colour1");
    r.title = textOf(get("title"), "title");
    r.author = textOf(get("author"), "author");
    r.subject = textOf(get("subject"), "subject");
    r.keywords = textOf(get("keywords"), "keywords");
    r.pdfa = py::bool_(get("pdfa"));
    // None: no limit.
    const auto limit = numberOf(get("max_pixels"), "max_pixels", VELM_OPTION_MAX_PIXELS);
    r.maxPixels = k.contains("max_pixels") ? uint64_t(limit.value_or(0)) : VELM_DEFAULT_MAX_PIXELS;
    if (limit && *limit < 0 && velm::guardedCall([&] { velm::checkOption(VELM_OPTION_MAX_PIXELS, *limit, "max_pixels"); }) != VELM_OK)
        raiseLastError();
    r.ocr = textOf(get("ocr"), "ocr");
    r.ocrDpi = numberOf(get("ocr_dpi"), "ocr_dpi", VELM_OPTION_RESOLUTION);
    r.ocrData = optionalPath(get("ocr_data"), "ocr_data");
    r.ocrTimeout = secondsOf(get("ocr_timeout"), "ocr_timeout");
    r.sidecar = optionalPath(get("sidecar"), "sidecar");
    r.hocr = optionalPath(get("hocr"), "hocr");
    r.alto = optionalPath(get("alto"), "alto");
    r.pdfCodec = textOf(get("pdf_codec"), "pdf_codec");
    r.allPages = py::bool_(get("all_pages"));
    r.storedRows = py::bool_(get("stored_rows"));
    r.skipText = py::bool_(get("skip_text"));
    r.redoOcr = py::bool_(get("redo_ocr"));
    r.rotatePages = py::bool_(get("rotate_pages"));
    return r;
}

velm::convert::Door doorOf(const std::string& door) {
    if (door == "tool") return velm::convert::Door::Tool;
    if (door == "python") return velm::convert::Door::Python;
    throw py::value_error("no door " + door);
}

// The request checked, and the text it asks for found (the OCR library,
// each language's data), before a batch converts anything; raises if not.
// `door` names the options as the caller's user knows them: "tool" for
// velm.batch's command line, "python" for keywords.
void checkConversion(const std::string& door, const py::kwargs& options) {
    velm::convert::ConversionRequest r = requestOf(options, doorOf(door));
    r.batch = true;
    int32_t result;
    {
        py::gil_scoped_release release;
        result = velm::guardedCall([&] { velm::convert::checkConversion(r); });
    }
    if (result != VELM_OK) raiseLastError();
}

// One file converted as velm convert converts it (the same code, the same
// bytes, the same check of the request), with the GIL released; returns
// the warnings it gave. With batch_step (True or False), as the step of one
// file of a batch: its folder made for it, every page of it with True.
py::list convertFile(const py::object& input, const py::object& output, const py::object& batchStep,
                     const py::kwargs& options) {
    const std::string in = pathOf(input, "src");
    velm::convert::ConversionRequest r = requestOf(options, velm::convert::Door::Python);
    r.output = pathOf(output, "dst");
    const std::optional<bool> step = batchStep.is_none() ? std::nullopt : std::optional<bool>(py::bool_(batchStep));
    std::vector<std::string> warnings;
    const VelmFilter* f = filter();
    int32_t result;
    {
        py::gil_scoped_release release;
        result = velm::convert::convertWith(f, in.c_str(), std::move(r), step,
                                            [&](const std::string& message) { warnings.push_back(message); });
    }
    if (result != VELM_OK) raiseLastError();
    py::list said;
    for (const auto& w : warnings) said.append(py::str(w));
    return said;
}

// The host's check of an option (velm/options.h), its refusal raised as
// the host words it, naming the value as given however large; the value,
// once it is known to fit.
py::int_ checkOption(int32_t option, const py::int_& value, const std::string& name) {
    const std::string digits = py::str(py::object(value));
    if (velm::guardedCall([&] { velm::checkOptionText(option, digits, name); }) != VELM_OK) raiseLastError();
    return value;
}

// The one description of each option: (its Python name, the tool's, its
// help), so that velm.batch's command line says what the tool's does.
py::list optionDescriptions() {
    py::list out;
    for (const auto& d : velm::convert::optionDescriptions())
        out.append(py::make_tuple(d.python, d.tool, d.help));
    return out;
}

// The host's range of an option: (lower, upper).
py::tuple optionBounds(int32_t option) {
    VelmBounds b{};
    if (velmOptionBounds(option, &b, sizeof b) != VELM_OK) raiseLastError();
    return py::make_tuple(b.lower, b.upper);
}

// Colour text as the host reads it, as (r, g, b).
py::tuple parseColour(const std::string& text) {
    VelmColour c{};
    if (text.find('\0') != std::string::npos || velmParseColour(text.c_str(), &c) != VELM_OK) {
        if (velmLastErrorCode() == VELM_OK) throw py::value_error("not a colour: " + text);
        raiseLastError();
    }
    return py::make_tuple(c.r, c.g, c.b);
}

// A batch's plan (src/convert/face/c_batch.h), made once where the run is driven; the
// step of each job is convert() with all_pages given, wherever it runs.
class Batch {
public:
    Batch(const py::list& items, const std::string& to, const py::object& outputDir, bool force, bool allPages) {
        std::vector<std::string> names;
        for (const auto& item : items) names.push_back(pathOf(py::reinterpret_borrow<py::object>(item), "an input"));
        std::vector<const char*> pointers;
        for (const auto& n : names) pointers.push_back(n.c_str());
        const std::optional<std::string> dir =
            optionalPath(outputDir, "out_dir");
        VelmBatchOptions options;
        velmBatchOptionsInit(&options, sizeof options);
        options.to = to.c_str();
        options.outputDir = dir ? dir->c_str() : nullptr;
        options.force = force;
        options.allPages = allPages;
        int32_t r;
        {
            py::gil_scoped_release release;
            r = velmBatchPlan(pointers.data(), pointers.size(), &options, sizeof options, &batch_);
        }
        if (r != VELM_OK) raiseLastError();
    }
    ~Batch() { velmBatchFree(batch_); }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // (input, output, state, bytes) of every job, in the plan's order.
    py::list jobs() const {
        py::list out;
        for (size_t i = 0; i < velmBatchJobCount(batch_); ++i) {
            VelmBatchJob job;
            if (velmBatchJobAt(batch_, i, &job, sizeof job) != VELM_OK) raiseLastError();
            out.append(py::make_tuple(py::bytes(job.input), py::bytes(job.output), job.state, job.bytes));
        }
        return out;
    }
    void failed(size_t index) {
        if (velmBatchFailed(batch_, index) != VELM_OK) raiseLastError();
    }
    py::bytes note(size_t index) { return py::bytes(velmBatchNote(batch_, index)); }
    // The closing lines and the count of failures.
    py::tuple finish() {
        size_t failures = 0;
        const char* summary = velmBatchFinish(batch_, &failures);
        return py::make_tuple(py::bytes(summary), failures);
    }

private:
    VelmBatch* batch_ = nullptr;
};

// An (r, g, b) sequence of 0..255 as the host's Colour.
velm::Colour colourOf(const py::sequence& c) {
    if (py::len(c) != 3) throw py::value_error("a colour is (r, g, b)");
    return velm::Colour{c[0].cast<uint8_t>(), c[1].cast<uint8_t>(), c[2].cast<uint8_t>()};
}

}  // namespace

PYBIND11_MODULE(_velm, m) {
    m.doc() = "The C interface of the velm host library (internal; use the velm package).";
    m.def("_set_error_factory", [](py::object factory) { errorFactory = std::move(factory); });
    m.def("describe", &describe, py::arg("path"), py::arg("data"), py::arg("display"));
    m.def("recognises", &recognises, py::arg("data"));
    m.def("starts_like_file", &startsLikeFile, py::arg("data"));
    m.def("read", &readImage, py::arg("path"), py::arg("data"), py::arg("display"), py::arg("max_pixels"),
          py::arg("lenient") = false);
    m.def("two_colours", &twoColours, py::arg("samples"), py::arg("max_value"));
    m.def("upright", &uprightPage, py::arg("packed"), py::arg("width"), py::arg("orientation"));
    m.def("check", &checkFile, py::arg("path"), py::arg("data"), py::arg("display"), py::arg("max_pixels"));
    m.def("write", &writeImage, py::arg("path"), py::arg("display"), py::arg("packed"), py::arg("width"),
          py::arg("xres"), py::arg("yres"), py::arg("orientation"), py::arg("colours"));
    py::class_<Reader>(m, "Reader")
        .def(py::init<const py::object&, const py::object&, const std::string&, uint64_t>(), py::arg("path"),
             py::arg("data"), py::arg("display"), py::arg("max_pixels"))
        .def_property_readonly("info", &Reader::info)
        .def("next", &Reader::next)
        .def("close", &Reader::close);
    m.def("convert", &convertFile, py::arg("input"), py::arg("output"), py::arg("batch_step") = py::none());
    m.def("check_conversion", &checkConversion, py::arg("door"));
    m.def("option_descriptions", &optionDescriptions);
    py::class_<Batch>(m, "Batch")
        .def(py::init<const py::list&, const std::string&, const py::object&, bool, bool>(),
             py::arg("items"), py::arg("to"), py::arg("output_dir"), py::arg("force"), py::arg("all_pages"))
        .def("jobs", &Batch::jobs)
        .def("failed", &Batch::failed, py::arg("index"))
        .def("note", &Batch::note, py::arg("index"))
        .def("finish", &Batch::finish);
    m.attr("BATCH_CONVERT") = int32_t(VELM_BATCH_CONVERT);
    m.attr("BATCH_EXISTS") = int32_t(VELM_BATCH_EXISTS);
    m.attr("BATCH_ALREADY") = int32_t(VELM_BATCH_ALREADY);
    m.attr("BATCH_UNREADABLE") = int32_t(VELM_BATCH_UNREADABLE);
    // For a program (velm.batch's main), not on import: whatever signal ends
    // the process, the temporaries of its outputs go with it, as the tool's do.
    m.def("remove_temporaries_on_signals", [] { velm::temporaries::removeOnSignals(); });
    m.def("code_name", [](int32_t code) { return std::string(velmCodeName(code)); });
    // Which bit value is ink of a page showing colour0 and colour1, (r, g, b)
    // each: the host's rule, which the Pillow plugin's save follows.
    m.def("ink_bit", [](const py::sequence& colour0, const py::sequence& colour1) {
        return velm::inkBitOf(colourOf(colour0), colourOf(colour1));
    }, py::arg("colour0"), py::arg("colour1"));
    // The colours (bit 0, bit 1) of a page of one colour, as every reader
    // stores it: the colour is paper when light, ink when dark.
    m.def("one_colour_page", [](const py::sequence& colour) {
        const auto colours = velm::colour::oneColourPage(colourOf(colour));
        auto rgb = [](const velm::Colour& c) { return py::make_tuple(c.r, c.g, c.b); };
        return py::make_tuple(rgb(colours[0]), rgb(colours[1]));
    }, py::arg("colour"));
    // An 8-bit colour with its alpha laid on white paper, by the colour
    // rules every reader uses (a palette entry with its tRNS alpha).
    m.def("over_white", [](const py::sequence& colour, uint8_t alpha) {
        const velm::Colour c = colourOf(colour);
        const uint8_t rgba[4] = {c.r, c.g, c.b, alpha};
        const velm::Colour o = velm::colour::toColour(velm::colour::pixelLevel(rgba, 0, {4, 255}), 255);
        return py::make_tuple(o.r, o.g, o.b);
    }, py::arg("colour"), py::arg("alpha"));
    m.attr("DEFAULT_MAX_PIXELS") = py::int_(uint64_t(VELM_DEFAULT_MAX_PIXELS));
    // Options: their ranges and checks are the host's (velm/options.h).
    m.def("option_bounds", &optionBounds, py::arg("option"));
    m.def("check_option", &checkOption, py::arg("option"), py::arg("value"), py::arg("name"));
    // A message's control characters quoted as the tool quotes them.
    m.def("quote_controls", [](const py::bytes& text) { return py::bytes(velm::quoteControls(std::string(text))); },
          py::arg("text"));
    m.def("parse_colour", &parseColour, py::arg("text"));
#define VELM_PY_OPTION_(name, value, lowest, highest, words) m.attr("OPTION_" #name) = int32_t(value);
    VELM_OPTIONS(VELM_PY_OPTION_)
#undef VELM_PY_OPTION_
    m.attr("THRESHOLD_NOT_GIVEN") = int32_t(VELM_THRESHOLD_NOT_GIVEN);
    m.attr("PAGE_NOT_GIVEN") = int64_t(VELM_PAGE_NOT_GIVEN);
    m.attr("RESOLUTION_NOT_GIVEN") = int32_t(VELM_RESOLUTION_NOT_GIVEN);
    m.attr("ORIENTATION_NOT_GIVEN") = int32_t(VELM_ORIENTATION_NOT_GIVEN);
    {
        VelmWriteOptions d;
        velmWriteOptionsInit(&d, sizeof d);
        m.attr("DEFAULT_RESOLUTION") = d.xResolution;
        m.attr("DEFAULT_ORIENTATION") = d.orientation;
        const py::tuple resolution = optionBounds(VELM_OPTION_RESOLUTION), orientation = optionBounds(VELM_OPTION_ORIENTATION);
        m.attr("MIN_RESOLUTION") = resolution[0];
        m.attr("MAX_RESOLUTION") = resolution[1];
        m.attr("MIN_ORIENTATION") = orientation[0];
        m.attr("MAX_ORIENTATION") = orientation[1];
    }
    m.attr("ERR_NOT_RECOGNISED") = int32_t(VELM_ERR_NOT_RECOGNISED);
    m.attr("ERR_OUT_OF_MEMORY") = int32_t(VELM_ERR_OUT_OF_MEMORY);
    m.attr("ERR_OPEN_FAILED") = int32_t(VELM_ERR_OPEN_FAILED);
    m.attr("ERR_READ_FAILED") = int32_t(VELM_ERR_READ_FAILED);
    m.attr("ERR_CREATE_FAILED") = int32_t(VELM_ERR_CREATE_FAILED);
    m.attr("ERR_PIXEL_LIMIT") = int32_t(VELM_ERR_PIXEL_LIMIT);
    m.attr("ERR_INVALID_ARGUMENT") = int32_t(VELM_ERR_INVALID_ARGUMENT);
    m.attr("ERR_BUFFER_TOO_SMALL") = int32_t(VELM_ERR_BUFFER_TOO_SMALL);
    m.attr("ERR_NOT_BILEVEL") = int32_t(VELM_ERR_NOT_BILEVEL);
    m.attr("ERR_NO_SUCH_PAGE") = int32_t(VELM_ERR_NO_SUCH_PAGE);
    // The module's globals are gone before the interpreter's last objects.
    py::module_::import("atexit").attr("register")(py::cpp_function([] { errorFactory = py::object(); }));
}
