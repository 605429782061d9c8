// The gdk-pixbuf loader: VELM images in every GTK viewer, file manager and
// thumbnailer. The filter module does the decoding, through the host
// library; the loader turns its packed rows into RGB pixels, scaled on the
// fly when the caller asks for a smaller image (thumbnails), so that no
// full-size copy is ever held for them.
//
// The module reads files by name. A one-shot load hands it the caller's file
// as /proc/self/fd/N; an incremental load collects the bytes it is fed in an
// anonymous memory file (memfd) and decodes from there once the last chunk
// is in, as the decoder cannot wait for data that has not arrived yet. The
// host library describes what has come after each chunk until it takes the
// header, so the caller learns the size (and may choose a smaller one)
// before the rest comes.
//
// What is a file of the format, how large an image may be and what is
// damaged are the host library's to say: the loader asks it and passes its
// cause and row on.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include "header_layout.h"
#include "velm/filter.h"
#include "velm/host.hpp"

#include "pixel_scaler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using velm::desktop::PixelScaler;

// What gdk-pixbuf knows us by: the first bytes of the two headers, the MIME
// type and the file name extensions (as desktop/velm.xml and the Pillow
// plugin list them).
// The two magics as gdk-pixbuf's patterns, from the one header layout.
constexpr size_t SIGNATURE_BYTES = sizeof velm::header::SHORT_LAYOUT.magic;
struct Signature {
    char text[SIGNATURE_BYTES + 1];
};
constexpr Signature signatureOf(const velm::header::HeaderLayout& layout) {
    Signature s{};
    for (size_t i = 0; i < SIGNATURE_BYTES; ++i) s.text[i] = char(layout.magic[i]);
    return s;
}
Signature SHORT_SIGNATURE = signatureOf(velm::header::SHORT_LAYOUT);
Signature LONG_SIGNATURE = signatureOf(velm::header::LONG_LAYOUT);
const gchar* const EXTENSIONS[] = {"velm", "vlm", nullptr};

struct IncrementalLoad {
    GdkPixbufModuleSizeFunc sizeFunc = nullptr;
    GdkPixbufModulePreparedFunc preparedFunc = nullptr;
    GdkPixbufModuleUpdatedFunc updatedFunc = nullptr;
    gpointer userData = nullptr;
    int fd = -1;
    uint64_t received = 0;
    std::optional<velm::ImageDescription> description;
    int width = 0, height = 0;    // the size the caller asked for
    GdkPixbuf* pixbuf = nullptr;  // our reference to the prepared image
    bool declined = false;        // the size callback asked for no image
    bool failed = false;          // a chunk was refused; the error is out
};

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
// cause and the row, without the /proc name that the module was given.
void setDecodeError(GError** error, const velm::Error& e, uint32_t height) {
    GdkPixbufError code = GDK_PIXBUF_ERROR_FAILED;
    std::string message;
    switch (e.code()) {
    case FLT_NOT_RECOGNISED:
        code = GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
        message = "Not a VELM image";
        break;
    case FLT_READ_FAILED:
    case FLT_BAD_BITS_PER_PIXEL:
    case velm::ERROR_BAD_HEADER:
        code = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
        message = "Damaged VELM image: " + e.cause();
        break;
    case velm::ERROR_PIXEL_LIMIT:
        code = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
        message = "VELM image too large: " + e.cause();
        break;
    case FLT_OUT_OF_MEMORY:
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
// host's limit, for the image and for the size the caller asked for; and
// an image of no pixels, which a pixbuf cannot hold.
bool acceptable(const velm::ImageDescription& d, uint32_t width, uint32_t height, GError** error) {
    try {
        velm::checkPixelLimit(d.path, width, height, pixelLimit());
    } catch (const velm::Error& e) {
        setDecodeError(error, e, 0);
        return false;
    }
    if (d.width == 0 || d.height == 0) {
        setError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                 "VELM image of " + std::to_string(d.width) + " x " + std::to_string(d.height) + " pixels: nothing to show");
        return false;
    }
    return true;
}

GdkPixbuf* newPixbuf(int width, int height, const velm::ImageDescription& d, bool blank, GError** error) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (!p) {
        setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                 "Not enough memory for a " + std::to_string(width) + " x " + std::to_string(height) + " image");
        return nullptr;
    }
    // Until the rows arrive, the image shows as blank paper. (A one-shot
    // load hands it over only once every row is written.)
    const velm::Colour paper = d.colours[1 - d.inkBit()];
    if (blank) gdk_pixbuf_fill(p, (guint32(paper.r) << 24) | (guint32(paper.g) << 16) | (guint32(paper.b) << 8) | 0xFF);
    // Resolutions as the PNG and TIFF loaders give them: dots per inch.
    if (d.xResolution > 0 && d.yResolution > 0) {
        gdk_pixbuf_set_option(p, "x-dpi", std::to_string(d.xResolution).c_str());
        gdk_pixbuf_set_option(p, "y-dpi", std::to_string(d.yResolution).c_str());
    }
    return p;
}

// Decodes the file into the pixbuf, scaled to its size; `updated` learns of
// each finished band of rows, also of those done before a failure.
bool decodeInto(const std::string& path, const velm::ImageDescription& d, GdkPixbuf* pixbuf,
                const std::function<void(int y, int rows)>& updated, GError** error) {
    // Viewers repaint on each update; a band of rows at a time keeps that
    // cheap on tall pages.
    const int height = gdk_pixbuf_get_height(pixbuf);
    int bandStart = 0, rowsDone = 0;
    const auto flush = [&] {
        if (updated && rowsDone > bandStart) updated(bandStart, rowsDone - bandStart);
        bandStart = rowsDone;
    };
    bool ok = false;
    try {
        PixelScaler scaler(d.width, d.height, uint32_t(gdk_pixbuf_get_width(pixbuf)), uint32_t(height), d.colours);
        guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
        const size_t stride = size_t(gdk_pixbuf_get_rowstride(pixbuf));
        const auto done = [&](uint32_t outRow) {
            rowsDone = int(outRow) + 1;
            if (rowsDone - bandStart >= 64 || rowsDone == height) flush();
        };
        filter().readRows(
            path,
            [&](uint32_t y, const uint8_t* row) {
                scaler.addRow(y, row, [&](uint32_t outRow) { return pixels + stride * outRow; }, done);
            },
            readOptions());
        ok = true;
    } catch (const velm::Error& e) {
        setDecodeError(error, e, d.height);
    } catch (const std::bad_alloc&) {
        setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory to decode the VELM image");
    } catch (const std::exception& e) {
        setError(error, GDK_PIXBUF_ERROR_FAILED, std::string("Could not decode the VELM image: ") + e.what());
    }
    flush();
    return ok;
}

// The host's description of the file behind fd. With `waiting`, a header
// that the host does not take yet (cut short, or its size field points past
// the bytes come so far) leaves *waiting set and no error: more may come.
std::optional<velm::ImageDescription> describe(int fd, GError** error, bool* waiting = nullptr) {
    try {
        return filter().describe(fdPath(fd));
    } catch (const velm::Error& e) {
        if (waiting && e.code() == velm::ERROR_BAD_HEADER) {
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
    if (const auto d = describe(fd, error); d && acceptable(*d, d->width, d->height, error)) {
        pixbuf = newPixbuf(int(d->width), int(d->height), *d, false, error);
        if (pixbuf && !decodeInto(path, *d, pixbuf, {}, error)) g_clear_object(&pixbuf);
    }
    if (copy >= 0) close(copy);
    return pixbuf;
}

// --- incremental ------------------------------------------------------------

gpointer beginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) {
    const int fd = memfd_create("velm-image", MFD_CLOEXEC);
    if (fd < 0) {
        setError(error, GDK_PIXBUF_ERROR_FAILED, std::string("Could not buffer the VELM image: ") + std::strerror(errno));
        return nullptr;
    }
    auto* load = new (std::nothrow) IncrementalLoad;
    if (!load) {
        close(fd);
        setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory to begin loading the VELM image");
        return nullptr;
    }
    load->sizeFunc = sizeFunc;
    load->preparedFunc = preparedFunc;
    load->updatedFunc = updatedFunc;
    load->userData = userData;
    load->fd = fd;
    return load;
}

// The header is complete: learn the size and let the caller choose the size
// it wants. The image itself is made once the last chunk is in, just before
// the decode: holding it while the rest arrives would cost its full size for
// the sake of a header alone.
bool prepare(IncrementalLoad& load, GError** error, bool* waiting = nullptr) {
    load.description = describe(load.fd, error, waiting);
    if (!load.description) return false;
    const velm::ImageDescription& d = *load.description;
    if (!acceptable(d, d.width, d.height, error)) return false;
    // Within the limit, both sides fit an int.
    int width = int(d.width), height = int(d.height);
    if (load.sizeFunc) load.sizeFunc(&width, &height, load.userData);
    if (width <= 0 || height <= 0) {  // only the size was wanted
        load.declined = true;
        return true;
    }
    if (!acceptable(d, uint32_t(width), uint32_t(height), error)) return false;
    load.width = width;
    load.height = height;
    return true;
}

bool takeChunk(IncrementalLoad& load, const guchar* buf, guint size, GError** error) {
    if (!writeAll(load.fd, buf, size)) {
        setError(error, GDK_PIXBUF_ERROR_FAILED, std::string("Could not buffer the VELM image: ") + std::strerror(errno));
        return false;
    }
    if (load.description) return true;
    // Asked after every chunk until the host takes the header: another
    // format is refused once the bytes gdk-pixbuf matches us by are in, a
    // header still arriving waits for more.
    load.received += size;
    bool waiting = load.received < SIGNATURE_BYTES;
    GError* refusal = nullptr;
    if (prepare(load, &refusal, &waiting)) return true;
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
    if (ok && !load->declined) {
        // Blank paper until the rows arrive, and where a damaged file has none.
        load->pixbuf = newPixbuf(load->width, load->height, *load->description, true, error);
        ok = load->pixbuf != nullptr;
        if (ok && load->preparedFunc) load->preparedFunc(load->pixbuf, nullptr, load->userData);
    }
    if (ok && load->pixbuf) {
        const auto updated = [load](int y, int rows) {
            if (load->updatedFunc)
                load->updatedFunc(load->pixbuf, 0, y, gdk_pixbuf_get_width(load->pixbuf), rows, load->userData);
        };
        ok = decodeInto(fdPath(load->fd), *load->description, load->pixbuf, updated, error);
    }
    if (load->pixbuf) g_object_unref(load->pixbuf);
    close(load->fd);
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
    static GdkPixbufModulePattern signature[] = {
        {SHORT_SIGNATURE.text, nullptr, 100},
        {LONG_SIGNATURE.text, nullptr, 100},
        {nullptr, nullptr, 0},
    };
    static const gchar* mimeTypes[] = {"image/x-velm", nullptr};
    info->name = const_cast<gchar*>("velm");
    info->signature = signature;
    info->description = const_cast<gchar*>("VELM bilevel image");
    info->mime_types = const_cast<gchar**>(mimeTypes);
    info->extensions = const_cast<gchar**>(EXTENSIONS);
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    // gdk-pixbuf shows this; the project is under the Apache License 2.0.
    info->license = const_cast<gchar*>("Apache-2.0");
}

}  // extern "C"
