// A libtiff handle with its own message handlers: what libtiff says about a
// file is kept beside the file's handle, never in libtiff's process-wide
// handlers, which belong to every library in the process that reads TIFF
// (in Python, Pillow's own plugin) and to every thread at once.
#pragma once

#include <cstdint>
#include <string>

struct tiff;

namespace velm::raster {

// What libtiff has said about one handle since it was last cleared: its
// errors, and of its warnings only the CCITT decoder's word of damage in a
// row ("Premature EOF at line ...", "Line length mismatch at line ..."),
// where the decoder fills the row and goes on though the code did not give
// it. The rest of its warnings are dropped.
struct TiffSaid {
    std::string first;      // the first error or damage
    std::string lastError;  // the last error
    std::string damage;     // the first damage
    void clear() { first.clear(), lastError.clear(), damage.clear(); }
    bool empty() const { return first.empty(); }
    // The last error, else the damage: what a read libtiff reported on says
    // went wrong.
    const std::string& latest() const { return lastError.empty() ? damage : lastError; }
    // latest() as a cause ("TIFF: ..."), `fallback` where libtiff said nothing.
    std::string lastCause(const char* fallback) const;
    // The first error or damage: what a write's failure said first.
    std::string firstCause(const char* fallback) const;
};

// An open libtiff handle, closed with this. Not movable: libtiff keeps the
// address of `said`.
class TiffHandle {
public:
    // Opens `path` ("r", "w": TIFFOpen's modes). Throws nothing: get() is
    // null where the open failed, and `said` says why.
    TiffHandle(const std::string& path, const char* mode);
    // Opens on `fd`, which the handle then owns (closed with it, or at once
    // when the open fails; none when it is negative); `name` is the file's
    // in libtiff's messages.
    TiffHandle(int fd, const std::string& name, const char* mode);
    ~TiffHandle() { close(); }
    TiffHandle(const TiffHandle&) = delete;
    TiffHandle& operator=(const TiffHandle&) = delete;

    ::tiff* get() const { return tif_; }
    // Closes the handle now (libtiff flushes nothing more on a read handle).
    void close();

    TiffSaid said;

private:
    ::tiff* tif_ = nullptr;
};

// libtiff's message of a failed row as the cause of a read error: code that
// ran out before the page's `height` rows said as such.
std::string ccittCause(const std::string& message, uint32_t height);

}  // namespace velm::raster
