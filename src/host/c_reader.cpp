// The C interface's pull reader: the module's load pushes rows, so it runs
// on a thread of the reader's own and hands each row over when the caller
// asks for it, one row ahead at most.
#include "c_api_internal.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

// Thrown from the row callback to unwind a load the caller has given up; runLoad swallows it, so
// code stays VELM_OK.
struct Cancelled {};

}  // namespace

// Shared by the caller's thread and the worker, with lock guarding the state they exchange. One
// condition variable serves both directions, so each wait tests its own condition and each change
// notifies all.
struct VelmReader {
    std::mutex lock;
    std::condition_variable changed;
    velm::ImageDescription about;
    bool started = false;    // the description is known
    bool finished = false;   // the load has returned
    bool cancelled = false;  // the caller closed the reader
    bool rowReady = false;
    std::vector<uint8_t> row;
    // The load's failure, kept to be reported on every later call.
    int32_t code = VELM_OK;
    std::string path, cause;
    int64_t failedRow = -1;
    int systemCause = 0;
    std::thread worker;
};

using namespace velm;
using namespace velm::capi;

namespace {

// Body of the worker thread. The filter comes by reference, so it must outlive the reader; path
// and options are the thread's own copies.
void runLoad(VelmReader* r, const Filter& filter, const std::string& path, const ReadOptions& options) {
    const DisplayNameHold hold(path.c_str());
    try {
        filter.readRows(
            path,
            [r](uint32_t, const uint8_t* row) {
                std::unique_lock<std::mutex> guard(r->lock);
                if (!r->row.empty()) std::memcpy(r->row.data(), row, r->row.size());
                r->rowReady = true;
                r->changed.notify_all();
                // Keeps the load from overwriting a row before it is taken. Without the test of
                // cancelled, a close would wait forever on a worker that is itself waiting here.
                r->changed.wait(guard, [r] { return !r->rowReady || r->cancelled; });
                if (r->cancelled) throw Cancelled{};
            },
            options,
            [r](const ImageDescription& about) {
                std::lock_guard<std::mutex> guard(r->lock);
                r->about = about;
                // One bit a pixel, rounded up to whole bytes: a width of 9 gives 16 / 8 = 2.
                r->row.assign((size_t(about.width) + 7) / 8, 0);
                r->started = true;
                r->changed.notify_all();
            });
    } catch (const Cancelled&) {
    } catch (...) {
        // Recorded on this thread, then moved to the reader for the caller.
        setErrorFromException();
        std::lock_guard<std::mutex> guard(r->lock);
        r->code = velmLastErrorCode();
        r->path = velmLastErrorPath();
        r->cause = velmLastErrorCause();
        r->failedRow = velmLastErrorRow();
        r->systemCause = velmLastErrorSystemCause();
    }
    // Reached after success, cancellation and failure alike, and after a failure is stored, so
    // whoever sees finished can rely on code.
    std::lock_guard<std::mutex> guard(r->lock);
    r->finished = true;
    r->changed.notify_all();
}

// The reader's failure as the calling thread's last error.
int32_t reportFailure(VelmReader* r) {
    setError(r->code, r->path, r->cause, r->failedRow, r->systemCause);
    return r->code;
}

}  // namespace

extern "C" {

VelmReader* velmReaderOpen(const VelmFilter* filter, const char* path, VelmInfo* info, size_t infoSize) {
    return velmReaderOpen2(filter, path, nullptr, 0, info, infoSize);
}

VelmReader* velmReaderOpen2(const VelmFilter* filter, const char* path, const VelmReadOptions* options,
                            size_t optionsSize, VelmInfo* info, size_t infoSize) {
    clearError();
    if (!filter || !path) {
        setError(VELM_ERR_INVALID_ARGUMENT, path ? path : "", "no filter or no file name", -1);
        return nullptr;
    }
    VelmReader* r = new (std::nothrow) VelmReader;
    if (!r) {
        setError(VELM_ERR_OUT_OF_MEMORY, path, "out of memory", -1);
        return nullptr;
    }
    try {
        r->worker = std::thread(runLoad, r, std::cref(filter->filter), std::string(path),
                                readOptions(filter, options, optionsSize));
    } catch (...) {
        setErrorFromException();
        delete r;
        return nullptr;
    }
    std::unique_lock<std::mutex> guard(r->lock);
    // A load that fails before its description ends the wait through finished; one that fails
    // later still opens, and velmReaderNext reports it.
    r->changed.wait(guard, [r] { return r->started || r->finished; });
    if (!r->started) {
        // Released by hand, because delete destroys the mutex that the guard would otherwise
        // unlock on return.
        guard.unlock();
        r->worker.join();
        reportFailure(r);
        delete r;
        return nullptr;
    }
    ImageDescription d = r->about;
    fillInfo(d, info, infoSize);
    return r;
}

int32_t velmReaderNext(VelmReader* r, uint8_t* row, size_t rowSize) {
    clearError();
    if (!r) {
        setError(VELM_ERR_INVALID_ARGUMENT, "", "no reader", -1);
        return VELM_ERR_INVALID_ARGUMENT;
    }
    std::unique_lock<std::mutex> guard(r->lock);
    // Checked before a row is taken, so a caller refused here can come again with a larger buffer
    // and lose nothing.
    if (rowSize < r->row.size() || (!row && !r->row.empty())) {
        setError(VELM_ERR_BUFFER_TOO_SMALL, r->about.path, "the row buffer is smaller than a row", -1);
        return VELM_ERR_BUFFER_TOO_SMALL;
    }
    r->changed.wait(guard, [r] { return r->rowReady || r->finished; });
    if (r->rowReady) {
        if (!r->row.empty()) std::memcpy(row, r->row.data(), r->row.size());
        r->rowReady = false;
        r->changed.notify_all();
        return VELM_OK;
    }
    // Once finished is set it stays set, so later calls give the same failure or VELM_DONE again.
    if (r->code != VELM_OK) return reportFailure(r);
    return VELM_DONE;
}

// Must not run alongside velmReaderNext on the same reader, which it deletes. The load looks at
// cancelled only in the row callback, so the join may last until it reaches its next row or
// returns.
void velmReaderClose(VelmReader* r) {
    if (!r) return;
    {
        std::lock_guard<std::mutex> guard(r->lock);
        r->cancelled = true;
        r->changed.notify_all();
    }
    r->worker.join();
    delete r;
}

}  // extern "C"
