// The gdk-pixbuf loader: VELM images in every GTK viewer, file manager and
// thumbnailer. The filter module does the decoding, through the host
// library; the loader turns its packed rows into RGB pixels, scaled on the
// fly when the caller asks for a smaller image (thumbnails), so that no
// full-size copy is ever held for them.
//
// The module reads files by name. A one-shot load hands it the caller's file
// as /proc/self/fd/N. An incremental load feeds the chunks it is given into
// one of the host's streaming memory files, which a decode on a thread of
// its own reads as they come: each write() returns once the decode has used
// its bytes, and reports the rows they completed (area-updated), as
// gdk-pixbuf's PNG loader does. The host describes what has come after each
// chunk until it takes the header, so the caller learns the size (and may
// choose a smaller one) before the rest comes.
//
// The image itself is made only once the data has shown itself to be one: a
// band of rows decoded, or the whole image. A header claiming a huge page on
// a few bytes of noise fails before any pixel memory is taken, and no image
// is made of more than MOST_PIXBUF_BYTES (a blank page of 32767 x 32767
// pixels codes in 44 bytes): a larger page can be shown scaled.
//
// What is a file of the format, how large an image may be and what is
// damaged are the host library's to say: the loader asks it and passes its
// cause and row on.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include "velm/host.hpp"
#include "velm/velm.h"

#include "pixel_scaler.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using velm::desktop::PixelScaler;

// What gdk-pixbuf knows us by: the format's signatures (the host's), the
// MIME type and the file name extensions (as velm.xml and the Pillow plugin
// list them).
const gchar* const EXTENSIONS[] = {"velm", "vlm", nullptr};

// The bytes the longest signature needs: fewer cannot be told from another
// format yet.
size_t signatureBytes() {
    size_t most = 0, size = 0;
    for (size_t i = 0; velmSignature(i, nullptr, &size) == VELM_OK; ++i) most = std::max(most, size);
    return most;
}

// Rows decoded before the image is made: enough that noise behind a header
// has failed by then, few enough that a viewer shows the page at once; and
// never more bytes of them than this, whatever the width (a thumbnail's
// image may be far smaller than a band of a very wide page).
constexpr uint32_t ROWS_BEFORE_THE_IMAGE = 64;
constexpr size_t MOST_BYTES_HELD = size_t(1) << 20;

const velm::Filter& filter() {
    // Loaded once, on first use; gdk-pixbuf keeps its loaders until exit.
    static const velm::Filter f = velm::Filter::load();
    return f;
}

// The loader's reads: the host's default pixel limit, passed with each
// read; the same limit holds for the size a caller asks for, checked (by the
// host's rule) before the pixbuf is made.
velm::ReadOptions readOptions() { return velm::ReadOptions{filter().maxPixels(), 65536}; }
uint64_t pixelLimit() { return filter().maxPixels(readOptions()); }

std::string fdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

void setError(GError** error, GdkPixbufError code, const std::string& message) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message.c_str());
}

// A failure of the module or the host, as the user should read it: the
// cause and the row, without the name that the module was given.
void setDecodeError(GError** error, const velm::Error& e, uint32_t height) {
    GdkPixbufError code = GDK_PIXBUF_ERROR_FAILED;
    std::string message;
    switch (e.code()) {
    case VELM_ERR_NOT_RECOGNISED:
        code = GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
        message = "Not a VELM image";
        break;
    case VELM_ERR_READ_FAILED:
    case VELM_ERR_BAD_BITS_PER_PIXEL:
    case VELM_ERR_BAD_HEADER:
        code = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
        message = "Damaged VELM image: " + e.cause();
        break;
    case VELM_ERR_PIXEL_LIMIT:
        code = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
        message = "VELM image too large: " + e.cause();
        break;
    case VELM_ERR_OUT_OF_MEMORY:
        code = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
        message = "Not enough memory to decode the VELM image: " + e.cause();
        break;
    default:
        message = "Could not decode the VELM image: " + e.cause();
        break;
    }
    if (e.row()) message += " at row " + std::to_string(*e.row()) + " of " + std::to_string(height);
    setError(error, code, message);
}

// The header's claims, checked before any pixel memory is taken: the
// host's limit, for the image and for the size the caller asked for. (An
// image of no pixels passes: see refuseEmpty.)
bool acceptable(const velm::ImageDescription& d, uint32_t width, uint32_t height, GError** error) {
    try {
        velm::checkPixelLimit(d.path, width, height, pixelLimit());
    } catch (const velm::Error& e) {
        setDecodeError(error, e, 0);
        return false;
    }
    return true;
}

// The most bytes of pixels a pixbuf the loader makes may take. The host's
// pixel limit admits 2^30 pixels, 3 GiB as RGB; a header of a few bytes
// should not make that much. 512 MiB holds an A4 page at 1200 dpi and A0 at
// 300 dpi. A smaller size than the image (a thumbnail) is decoded straight
// to it, so any page within the pixel limit can still be shown scaled.
constexpr uint64_t MOST_PIXBUF_BYTES = uint64_t(512) << 20;

// Why a pixbuf of width x height is not made, if it would pass
// MOST_PIXBUF_BYTES.
std::optional<std::string> pastTheBound(int width, int height) {
    // gdk-pixbuf's rows of 8-bit RGB: 3 bytes a pixel, padded to 4.
    const uint64_t bytes = ((uint64_t(width) * 3 + 3) & ~uint64_t(3)) * uint64_t(height);
    if (bytes <= MOST_PIXBUF_BYTES) return std::nullopt;
    return "VELM image too large to show at " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels: " + std::to_string(bytes) + " bytes as RGB, more than the loader's limit of " +
           std::to_string(MOST_PIXBUF_BYTES) + "; a smaller size (a thumbnail) can be asked for";
}

bool isEmpty(const velm::ImageDescription& d) { return d.width == 0 || d.height == 0; }

// An image of no pixels, which a pixbuf cannot hold, is refused; its stream
// (the whole file at `path`) is decoded first, as every door decodes it, so
// that damage is said as damage. Always false, with *error set.
bool refuseEmpty(const std::string& path, const velm::ImageDescription& d, GError** error) {
    try {
        filter().readRows(path, [](uint32_t, const uint8_t*) {}, readOptions());
    } catch (const velm::Error& e) {
        setDecodeError(error, e, d.height);
        return false;
    } catch (const std::exception& e) {
        setError(error, GDK_PIXBUF_ERROR_FAILED, std::string("Could not decode the VELM image: ") + e.what());
        return false;
    }
    setError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
             "VELM image of " + std::to_string(d.width) + " x " + std::to_string(d.height) + " pixels: nothing to show");
    return false;
}

// The failures of making the image, as exceptions out of the row sink.
struct NoImageMemory {
    int width, height;
};
struct PastTheBound {
    std::string message;
};

// Where the decoded rows go: held, packed, until the data has shown itself
// to be an image (ROWS_BEFORE_THE_IMAGE rows, or every row of a smaller
// one); then the image at the caller's size, and the rows through the
// scaler into it. Fed on the decoding thread; `image` and `rowsDone` are
// read on the caller's once the decode waits or has ended.
struct ImageTarget {
    velm::ImageDescription d;
    int width = 0, height = 0;  // the size the caller asked for
    bool blank = false;         // paper where no row has come (an incremental load shows it early)
    std::vector<uint8_t> held;
    uint32_t rowsHeld = 0;
    std::optional<PixelScaler> scaler;
    GdkPixbuf* image = nullptr;  // our reference
    std::atomic<int> rowsDone{0};  // output rows complete

    ImageTarget(const velm::ImageDescription& description, int w, int h, bool blankUntilDrawn)
        : d(description), width(w), height(h), blank(blankUntilDrawn) {}
    ImageTarget(const ImageTarget&) = delete;
    ImageTarget& operator=(const ImageTarget&) = delete;
    ~ImageTarget() {
        if (image) g_object_unref(image);
    }

    void addRow(uint32_t y, const uint8_t* row) {
        if (!image) {
            const size_t rowBytes = (d.width + 7) / 8;
            held.insert(held.end(), row, row + rowBytes);
            ++rowsHeld;
            if (rowsHeld >= std::min(d.height, ROWS_BEFORE_THE_IMAGE) || held.size() >= MOST_BYTES_HELD)
                makeImage();
            return;
        }
        draw(y, row);
    }

    void makeImage() {
        if (std::optional<std::string> why = pastTheBound(width, height)) throw PastTheBound{std::move(*why)};
        image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
        if (!image) throw NoImageMemory{width, height};
        const velm::Colour paper = d.colours[1 - d.inkBit()];
        if (blank)
            gdk_pixbuf_fill(image, (guint32(paper.r) << 24) | (guint32(paper.g) << 16) | (guint32(paper.b) << 8) | 0xFF);
        // Resolutions as the PNG and TIFF loaders give them: dots per inch.
        if (d.xResolution > 0 && d.yResolution > 0) {
            gdk_pixbuf_set_option(image, "x-dpi", std::to_string(d.xResolution).c_str());
            gdk_pixbuf_set_option(image, "y-dpi", std::to_string(d.yResolution).c_str());
        }
        // The stored orientation as the TIFF writer states it: top-down is
        // TIFF's 1, "other" its 4 (bottom-up), for
        // gdk_pixbuf_apply_embedded_orientation.
        gdk_pixbuf_set_option(image, "orientation", d.orientation == 1 ? "1" : "4");
        scaler.emplace(d.width, d.height, uint32_t(width), uint32_t(height), d.colours);
        const size_t rowBytes = (d.width + 7) / 8;
        for (uint32_t y = 0; y < rowsHeld; ++y) draw(y, held.data() + rowBytes * y);
        held = {};
    }

    void draw(uint32_t y, const uint8_t* row) {
        guchar* pixels = gdk_pixbuf_get_pixels(image);
        const size_t stride = size_t(gdk_pixbuf_get_rowstride(image));
        scaler->addRow(
            y, row, [&](uint32_t outRow) { return pixels + stride * outRow; },
            [&](uint32_t outRow) { rowsDone.store(int(outRow) + 1, std::memory_order_release); });
    }
};

// Decodes the file into the target; false with *error set on failure. The
// rows decoded before a failure stay in the image, if it was made.
bool decodeInto(const std::string& path, ImageTarget& target, GError** error) {
    try {
        filter().readRows(path, [&](uint32_t y, const uint8_t* row) { target.addRow(y, row); }, readOptions());
        // Every row has come (an image has at least one, so it is made).
        if (!target.image) target.makeImage();
        return true;
    } catch (const velm::Error& e) {
        setDecodeError(error, e, target.d.height);
    } catch (const PastTheBound& e) {
        setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, e.message);
    } catch (const NoImageMemory& e) {
        setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                 "Not enough memory for a " + std::to_string(e.width) + " x " + std::to_string(e.height) + " image");
    } catch (const std::bad_alloc&) {
        setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory to decode the VELM image");
    } catch (const std::exception& e) {
        setError(error, GDK_PIXBUF_ERROR_FAILED, std::string("Could not decode the VELM image: ") + e.what());
    }
    return false;
}

// The host's description of the file `path`. With `waiting`, a header that
// the host does not take yet (cut short, or its size field points past the
// bytes come so far) leaves *waiting set and no error: more may come.
std::optional<velm::ImageDescription> describe(const std::string& path, GError** error, bool* waiting = nullptr) {
    try {
        return filter().describe(path);
    } catch (const velm::Error& e) {
        if (waiting && e.code() == VELM_ERR_BAD_HEADER) {
            *waiting = true;
            return std::nullopt;
        }
        setDecodeError(error, e, 0);
    } catch (const std::exception& e) {
        setError(error, GDK_PIXBUF_ERROR_FAILED, std::string("Could not read the VELM image: ") + e.what());
    }
    return std::nullopt;
}

bool writeAll(int fd, const guchar* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// --- one-shot ---------------------------------------------------------------

GdkPixbuf* loadFile(FILE* f, GError** error) {
    // The caller's file as it is when it is one, else a copy of what the
    // stream holds (a pipe cannot be opened twice by name).
    int fd = fileno(f);
    int copy = -1;
    struct stat st{};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        copy = memfd_create("velm-image", MFD_CLOEXEC);
        if (copy < 0) {
            setError(error, GDK_PIXBUF_ERROR_FAILED, std::string("Could not buffer the VELM image: ") + std::strerror(errno));
            return nullptr;
        }
        guchar buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
            if (!writeAll(copy, buffer, n)) {
                setError(error, GDK_PIXBUF_ERROR_FAILED, "Could not buffer the VELM image");
                close(copy);
                return nullptr;
            }
        fd = copy;
    }
    const std::string path = fdPath(fd);
    GdkPixbuf* pixbuf = nullptr;
    if (const auto d = describe(path, error); d && isEmpty(*d)) {
        refuseEmpty(path, *d, error);
    } else if (d && acceptable(*d, d->width, d->height, error)) {
        ImageTarget target(*d, int(d->width), int(d->height), false);
        if (decodeInto(path, target, error)) std::swap(pixbuf, target.image);
    }
    if (copy >= 0) close(copy);
    return pixbuf;
}

// --- incremental ------------------------------------------------------------

struct IncrementalLoad {
    GdkPixbufModuleSizeFunc sizeFunc = nullptr;
    GdkPixbufModulePreparedFunc preparedFunc = nullptr;
    GdkPixbufModuleUpdatedFunc updatedFunc = nullptr;
    gpointer userData = nullptr;
    VelmMemory* bytes = nullptr;  // every chunk, as the host's streaming memory file
    std::optional<velm::ImageDescription> description;
    bool declined = false;  // the size callback asked for no image
    bool empty = false;     // an image of no pixels: its bytes are kept, checked and refused at the end
    bool failed = false;    // a chunk was refused; the error is out

    // The decode, on its own thread once the header is taken.
    std::unique_ptr<ImageTarget> target;
    std::thread decoder;
    std::mutex lock;
    std::condition_variable changed;
    bool busy = false;      // the decode has bytes it has not used yet
    bool finished = false;  // the decode has ended, with `decodeError` if it failed
    bool decodedOk = false;
    GError* decodeError = nullptr;
    // What the caller has been told.
    bool announced = false;
    int rowsAnnounced = 0;
};

// The decode is waiting for bytes that have not come: the ones given so far
// are used.
void decodeWaits(void* user) {
    auto& load = *static_cast<IncrementalLoad*>(user);
    std::lock_guard<std::mutex> guard(load.lock);
    load.busy = false;
    load.changed.notify_all();
}

void runDecode(IncrementalLoad& load) {
    GError* error = nullptr;
    const bool ok = decodeInto(velmMemoryName(load.bytes), *load.target, &error);
    std::lock_guard<std::mutex> guard(load.lock);
    load.decodedOk = ok;
    load.decodeError = error;
    load.finished = true;
    load.busy = false;
    load.changed.notify_all();
}

// Waits until the decode has used every byte given or has ended, then tells
// the caller of the image, once it is made, and of the rows done since.
// False, with the decode's error, when it has ended in failure.
bool catchUp(IncrementalLoad& load, GError** error) {
    bool ended, ok;
    {
        std::unique_lock<std::mutex> guard(load.lock);
        load.changed.wait(guard, [&] { return !load.busy; });
        ended = load.finished;
        ok = load.decodedOk;
    }
    ImageTarget& t = *load.target;
    if (t.image && !load.announced) {
        load.announced = true;
        if (load.preparedFunc) load.preparedFunc(t.image, nullptr, load.userData);
    }
    const int rows = t.image ? t.rowsDone.load(std::memory_order_acquire) : 0;
    if (rows > load.rowsAnnounced) {
        if (load.updatedFunc)
            load.updatedFunc(t.image, 0, load.rowsAnnounced, t.width, rows - load.rowsAnnounced, load.userData);
        load.rowsAnnounced = rows;
    }
    if (ended && !ok) {
        g_propagate_error(error, load.decodeError);
        load.decodeError = nullptr;
        return false;
    }
    return true;
}

bool startDecode(IncrementalLoad& load, int width, int height, GError** error) {
    try {
        load.target = std::make_unique<ImageTarget>(*load.description, width, height, true);
        load.busy = true;
        load.decoder = std::thread(runDecode, std::ref(load));
    } catch (const std::exception& e) {
        load.target.reset();
        setError(error, GDK_PIXBUF_ERROR_FAILED, std::string("Could not start decoding the VELM image: ") + e.what());
        return false;
    }
    return true;
}

gpointer beginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) {
    auto* load = new (std::nothrow) IncrementalLoad;
    if (!load) {
        setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory to begin loading the VELM image");
        return nullptr;
    }
    load->bytes = velmMemoryCreateStream("VELM image", decodeWaits, load);
    if (!load->bytes) {
        setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                 std::string("Could not buffer the VELM image: ") + velmLastErrorMessage());
        delete load;
        return nullptr;
    }
    load->sizeFunc = sizeFunc;
    load->preparedFunc = preparedFunc;
    load->updatedFunc = updatedFunc;
    load->userData = userData;
    return load;
}

// The bytes come so far, described by the host. The header is complete:
// learn the size, let the caller choose the size it wants, and start the
// decode, which makes the image once its first rows are in.
bool prepare(IncrementalLoad& load, GError** error, bool* waiting = nullptr) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    velmMemoryContents(load.bytes, &data, &size);
    VelmMemory* sofar = velmMemoryWrap(data, size, "VELM image");
    if (!sofar) {
        setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory to read the VELM image");
        return false;
    }
    load.description = describe(velmMemoryName(sofar), error, waiting);
    velmMemoryFree(sofar);
    if (!load.description) return false;
    const velm::ImageDescription& d = *load.description;
    if (!acceptable(d, d.width, d.height, error)) return false;
    if (isEmpty(d)) {
        load.empty = true;
        return true;
    }
    // Within the limit, both sides fit an int.
    int width = int(d.width), height = int(d.height);
    if (load.sizeFunc) load.sizeFunc(&width, &height, load.userData);
    if (width <= 0 || height <= 0) {  // only the size was wanted
        load.declined = true;
        return true;
    }
    if (!acceptable(d, uint32_t(width), uint32_t(height), error)) return false;
    return startDecode(load, width, height, error);
}

bool takeChunk(IncrementalLoad& load, const guchar* buf, guint size, GError** error) {
    if (load.target) {
        std::lock_guard<std::mutex> guard(load.lock);
        load.busy = !load.finished;
    }
    if (velmMemoryAppend(load.bytes, buf, size) != VELM_OK) {
        setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory to buffer the VELM image");
        return false;
    }
    if (load.target) return catchUp(load, error);
    if (load.empty) return true;
    // Asked after every chunk until the host takes the header: another
    // format is refused once the bytes gdk-pixbuf matches us by are in, a
    // header still arriving waits for more.
    const uint8_t* data = nullptr;
    size_t received = 0;
    velmMemoryContents(load.bytes, &data, &received);
    bool waiting = received < signatureBytes();
    GError* refusal = nullptr;
    if (prepare(load, &refusal, &waiting)) return load.target ? catchUp(load, error) : true;
    if (waiting) {
        g_clear_error(&refusal);
        return true;
    }
    g_propagate_error(error, refusal);
    return false;
}

gboolean loadIncrement(gpointer context, const guchar* buf, guint size, GError** error) {
    auto& load = *static_cast<IncrementalLoad*>(context);
    if (load.failed) {
        setError(error, GDK_PIXBUF_ERROR_FAILED, "The VELM image was already refused");
        return FALSE;
    }
    if (load.declined) return TRUE;
    load.failed = !takeChunk(load, buf, size, error);
    return load.failed ? FALSE : TRUE;
}

gboolean stopLoad(gpointer context, GError** error) {
    auto* load = static_cast<IncrementalLoad*>(context);
    bool ok = !load->failed && (load->declined || load->description || prepare(*load, error));
    if (load->failed) setError(error, GDK_PIXBUF_ERROR_FAILED, "The VELM image was already refused");
    // No more bytes: the decode goes on to their end.
    if (load->target) {
        std::lock_guard<std::mutex> guard(load->lock);
        load->busy = !load->finished;
    }
    velmMemoryEnd(load->bytes);
    if (ok && load->empty) ok = refuseEmpty(velmMemoryName(load->bytes), *load->description, error);
    if (load->decoder.joinable()) {
        if (ok) ok = catchUp(*load, error);
        load->decoder.join();
    }
    if (load->decodeError) g_error_free(load->decodeError);
    load->target.reset();
    velmMemoryFree(load->bytes);
    delete load;
    return ok ? TRUE : FALSE;
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
    module->load = loadFile;
    module->begin_load = beginLoad;
    module->load_increment = loadIncrement;
    module->stop_load = stopLoad;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
    // The host's signatures as gdk-pixbuf's patterns: each byte itself, a
    // zero byte by the mask's 'z'. Made once; gdk-pixbuf keeps them.
    static const std::vector<GdkPixbufModulePattern> signature = [] {
        std::vector<GdkPixbufModulePattern> patterns;
        const uint8_t* bytes;
        size_t size;
        for (size_t i = 0; velmSignature(i, &bytes, &size) == VELM_OK; ++i) {
            auto* prefix = static_cast<gchar*>(g_malloc0(size + 1));
            auto* mask = static_cast<gchar*>(g_malloc0(size + 1));
            bool zeros = false;
            for (size_t b = 0; b < size; ++b) {
                prefix[b] = bytes[b] ? gchar(bytes[b]) : 'z';
                mask[b] = bytes[b] ? ' ' : 'z';
                zeros = zeros || !bytes[b];
            }
            if (!zeros) g_clear_pointer(&mask, g_free);
            patterns.push_back({prefix, mask, 100});
        }
        patterns.push_back({nullptr, nullptr, 0});
        return patterns;
    }();
    static const gchar* mimeTypes[] = {"image/x-velm", nullptr};
    info->name = const_cast<gchar*>("velm");
    info->signature = const_cast<GdkPixbufModulePattern*>(signature.data());
    info->description = const_cast<gchar*>("VELM bilevel image");
    info->mime_types = const_cast<gchar**>(mimeTypes);
    info->extensions = const_cast<gchar**>(EXTENSIONS);
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    // gdk-pixbuf shows this; the project is under the Apache License 2.0.
    info->license = const_cast<gchar*>("Apache-2.0");
}

}  // extern "C"
