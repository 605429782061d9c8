// A 32-bit Windows host: loads velm_filter.dll with LoadLibraryW, resolves
// its exports by name with GetProcAddress, and drives it as an imaging
// host does: saves and loads every sample page, runs the failure cases
// through the kernel's fault plan, and calls the hook.
#include "bilevel_image.h"
#include "reference_streams.h"
#include "sha256.h"
#include "velm/filter.h"
#include "kernel_control.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace velm::test;

namespace {

// Raised by a failed CHECK. main stops early on it once the exports are looked up, and turns it
// into the exit status at the end.
int g_failures = 0;
// A failed CHECK prints and counts but does not leave the function, so code after it must guard
// whatever it relies on. The message arguments are evaluated only on failure.
#define CHECK(cond, ...)                                  \
    do {                                                  \
        if (!(cond)) {                                    \
            std::printf("FAIL %s:%d: %s: ", __FILE__, __LINE__, #cond); \
            std::printf(__VA_ARGS__);                     \
            std::printf("\n");                            \
            ++g_failures;                                 \
        }                                                 \
    } while (0)

using InfoFn = int32_t (*)(InfoRequest*);
using LoadFn = int32_t (*)(LoadRequest*);
using SaveFn = int32_t (*)(SaveRequest*);
using HookFn = int32_t(__stdcall*)(void);

struct Module {
    HMODULE handle = nullptr;
    InfoFn info = nullptr;
    LoadFn load = nullptr;
    SaveFn save = nullptr;
    HookFn hook = nullptr;
};

// Each char becomes one UTF-16 unit with no decoding, so the names given here are to be ASCII.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// What one save shares with its callbacks. Its address travels as user data, so it must stay in
// place until the save returns. Palette entry 0 is white and entry 1 black.
struct SaveHost {
    const BilevelImage* img;
    int32_t beginResult = 1;
    int endCalls = 0;
    std::vector<uint8_t> row;
    PaletteRecord palette{{0, 0}, {{255, 255, 255, 0}, {0, 0, 0, 0}}};
};

// Turns the user data into the context that onRow and onEnd get back, and lends the filter the
// host's own row buffer and palette.
int32_t onBegin(BitmapDesc*, VelmWord* context, int32_t, VelmWord* userData, uint8_t** rowBuffer, int32_t, VelmWord,
                VelmWord, PaletteRecord** palette) {
    auto* h = reinterpret_cast<SaveHost*>(*userData);
    *context = *userData;
    *rowBuffer = h->row.data();
    *palette = &h->palette;
    // The outputs are set even when this is 0: onEnd is expected once after a refusal too, and it
    // reads the context.
    return h->beginResult;
}
int32_t onRow(BitmapDesc*, VelmWord context, uint8_t* rowBuffer, uint32_t y, int32_t, VelmWord, VelmWord, VelmWord,
              PaletteRecord*) {
    auto* h = reinterpret_cast<SaveHost*>(context);
    // Copies the packed row as it is. The buffer is the one save sized to rowBytes() + 1, so the
    // copy fits.
    std::memcpy(rowBuffer, h->img->row(y), h->img->rowBytes());
    return 1;
}
int32_t onEnd(BitmapDesc*, VelmWord* context, VelmWord*, uint8_t**, PaletteRecord**) {
    reinterpret_cast<SaveHost*>(*context)->endCalls += 1;
    return 1;
}

// Runs one save through the filter and returns its result unchanged. endCalls is not reset here,
// so a test that counts the calls needs a fresh host.
int32_t save(const Module& m, const BilevelImage& img, const std::string& path, SaveHost& host, int32_t bpp = 1) {
    host.img = &img;
    // Sized before the call, because onBegin hands out its address. Resizing it during the save
    // could leave the filter with a stale pointer.
    host.row.assign(img.rowBytes() + 1, 0);
    BitmapDesc bitmap{img.width, img.height, 0, 1, 200, 200};
    const std::u16string name = wide(path);
    SaveRequest request{name.c_str(), &bitmap, bpp, reinterpret_cast<VelmWord>(&host), 0, 0, onBegin, onEnd, onRow};
    return m.save(&request);
}

// Rebuilds a packed row from run lengths that alternate white and black, white first; a row
// starting black has a first run of 0. With runs 3, 2, 3 at width 8, only pixels 3 and 4 are set
// and the byte is 0x18.
int32_t onLoadRow(ImageInfo*, BitmapDesc* bitmap, const uint8_t* runRow, uint32_t, uint32_t y, int32_t, VelmWord userData) {
    auto* img = reinterpret_cast<BilevelImage*>(userData);
    uint8_t* out = img->row(y);
    // Only black runs are written below, so the white pixels and the padding bits depend on this
    // clearing.
    std::memset(out, 0, img->rowBytes());
    uint32_t x = 0;
    for (int32_t i = 0; i < velmRunRowCount(runRow); ++i) {
        const uint32_t run = velmRunRowRun(runRow, i);
        // The leftmost pixel is the highest bit: pixel 10 sets 0x20 in byte 1.
        if (i & 1)
            for (uint32_t k = 0; k < run; ++k) out[(x + k) >> 3] |= uint8_t(0x80 >> ((x + k) & 7));
        x += run;
    }
    // The runs must fill the row exactly. A sum short of the width or past it is answered with the
    // host's own error, -100.
    return x == bitmap->width ? 1 : -100;
}

// Loads in two steps: info reads the size through a handle opened here, then the filter's load
// gets the file by name. The results -10 (cannot open) and -1000 (info did not accept the file)
// are made here, not by the filter.
int32_t load(const Module& m, const std::string& path, BilevelImage& img, uint32_t ioSize = 32768) {
    const std::u16string name = wide(path);
    ImageInfo info{};
    const int32_t file = kernelOpen(name.c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
    if (file == -1) return -10;
    InfoRequest query{file, &info};
    const int32_t known = m.info(&query);
    // Closed before the result is looked at, so a refused file leaves no handle open for clean()
    // to find.
    kernelClose(file);
    if (known != 1) return -1000;
    // The rows must exist before the load starts, since onLoadRow writes straight into them.
    img = blankImage(info.width, info.height);
    BitmapDesc bitmap{info.width, info.height, 0, 0, 0, 0};
    LoadRequest request{name.c_str(), &bitmap, onLoadRow, reinterpret_cast<VelmWord>(&img), ioSize, &info};
    return m.load(&request);
}

// Binary mode keeps Windows from translating line ends. A file that cannot be opened gives an
// empty vector.
std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool clean() { return velmKernelLiveBlocks() == 0 && velmKernelOpenHandles() == 0 && velmKernelMisuse() == 0; }

}  // namespace

int main(int argc, char** argv) {
    const std::string corpus = argc > 1 ? argv[1] : "";
    const std::string work = (std::filesystem::temp_directory_path() / "velm-win-host").string();
    std::filesystem::create_directories(work);

    Module m;
    m.handle = LoadLibraryW(L"velm_filter.dll");
    if (!m.handle) {
        std::printf("LoadLibraryW(velm_filter.dll) failed: %lu\n", GetLastError());
        return 1;
    }
    // The step through void* avoids compiler warnings about casts between unlike function types. A
    // missing export gives null, which the check below catches.
    m.info = reinterpret_cast<InfoFn>(reinterpret_cast<void*>(GetProcAddress(m.handle, "fltInfo")));
    m.load = reinterpret_cast<LoadFn>(reinterpret_cast<void*>(GetProcAddress(m.handle, "fltLoad")));
    m.save = reinterpret_cast<SaveFn>(reinterpret_cast<void*>(GetProcAddress(m.handle, "fltSave")));
    // The decorated name of a 32-bit __stdcall function: a leading underscore, then @ and the
    // bytes of its arguments, here 0. HookFn must keep the same convention.
    m.hook = reinterpret_cast<HookFn>(reinterpret_cast<void*>(GetProcAddress(m.handle, "_VELM_Load@0")));
    CHECK(m.info && m.load && m.save && m.hook, "an export is missing");
    // CHECK alone would go on and call a null pointer.
    if (g_failures) return 1;
    std::printf("exports resolved: fltInfo fltLoad fltSave _VELM_Load@0; sizeof(ImageInfo)=%u sizeof(SaveRequest)=%u\n",
                unsigned(sizeof(ImageInfo)), unsigned(sizeof(SaveRequest)));
    // Host addresses are passed through VelmWord, so it must be as wide as a pointer.
    CHECK(sizeof(void*) == 4 && sizeof(VelmWord) == 4, "not a 32-bit layout");

    // The hook hands over an address inside the module.
    velmKernelReset();
    velmKernelSetHookResult(0x5A);
    CHECK(m.hook() == 0x5A, "hook result");
    HMODULE owner = nullptr;
    // The flags make the second argument an address to look up rather than a name, and leave the
    // module's reference count alone, so the one FreeLibrary at the end still matches the one
    // load.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(velmKernelLastHookAddress()), &owner);
    CHECK(owner == m.handle, "hook address lies outside the module");

    // The generated pages: every pixel back.
    int generatedDone = 0;
    for (const SamplePage& p : generatedPages()) {
        const std::string path = work + "/generated.velm";
        SaveHost host;
        // One reset covers both the save and the load, so clean() judges the pair.
        velmKernelReset();
        CHECK(save(m, p.image, path, host) == 1, "%s: save", p.name.c_str());
        BilevelImage back;
        CHECK(load(m, path, back, 4096) == 1, "%s: load", p.name.c_str());
        CHECK(samePixels(back, p.image), "%s: pixels differ", p.name.c_str());
        CHECK(clean(), "%s: kernel not clean", p.name.c_str());
        std::printf("%-26s %8zu bytes, every pixel back\n", p.name.c_str(), fileBytes(path).size());
        ++generatedDone;
    }
    // Every scanned sample page, when given: the same stream as on the
    // other platforms, and every pixel back.
    int pagesDone = 0;
    for (const auto& p : referenceStreams) {
        if (corpus.empty()) break;
        const auto img = readPbm(corpus + "/" + p.page);
        CHECK(img.has_value(), "%s unreadable", p.page);
        // The failure is already counted; going on would dereference an empty optional.
        if (!img) continue;
        const std::string path = work + "/" + p.page + ".velm";
        SaveHost host;
        velmKernelReset();
        CHECK(save(m, *img, path, host) == 1, "%s: save", p.page);
        const auto bytes = fileBytes(path);
        // The reference hash covers what follows the first 28 bytes. The size is tested first, so
        // begin() + 28 is never formed on a shorter file.
        CHECK(bytes.size() > 28 && sha256Hex(std::vector<uint8_t>(bytes.begin() + 28, bytes.end())) == p.sha256,
              "%s: stream differs from the reference", p.page);
        BilevelImage back;
        CHECK(load(m, path, back, 4096) == 1, "%s: load", p.page);
        CHECK(samePixels(back, *img), "%s: pixels differ", p.page);
        CHECK(clean(), "%s: kernel not clean", p.page);
        std::printf("%-22s %8zu bytes, identical stream, every pixel back\n", p.page, bytes.size());
        ++pagesDone;
    }

    // Failure paths through the kernel's fault plan.
    const BilevelImage small = randomImage(300, 12, 0.4, 5, 3);
    const std::string path = work + "/small.velm";
    SaveHost host;
    velmKernelReset();
    CHECK(save(m, small, path, host) == 1, "small save");
    // A good save tells how many allocations there are to fail. If it made 3, the loop runs three
    // saves, failing the first, second and third in turn; each must return -1, call onEnd once and
    // leave nothing open or allocated.
    const int64_t saveAllocs = velmKernelCalls(VELM_KERNEL_ALLOC);
    for (int64_t n = 1; n <= saveAllocs; ++n) {
        velmKernelReset();
        velmKernelFailAlloc(n);
        SaveHost h;
        CHECK(save(m, small, path, h) == -1 && h.endCalls == 1 && clean(), "save allocation %d", int(n));
    }
    // The loads below need a whole file at this path, and the last save there was made to fail.
    velmKernelReset();
    CHECK(save(m, small, path, host) == 1, "small save again");
    BilevelImage back;
    velmKernelReset();
    CHECK(load(m, path, back) == 1 && samePixels(back, small), "small load");
    // Counts the allocations of info and load together. Each must end in -1, so one that failed
    // inside info, and came back as -1000, would show as a failure.
    const int64_t loadAllocs = velmKernelCalls(VELM_KERNEL_ALLOC);
    for (int64_t n = 1; n <= loadAllocs; ++n) {
        velmKernelReset();
        velmKernelFailAlloc(n);
        CHECK(load(m, path, back) == -1 && clean(), "load allocation %d", int(n));
    }
    // Each lambda runs while the array is being filled, in the order written, and sets up its own
    // reset and fault. The read case saves a good file first, then resets so that reads count from
    // the load; its third read must fall after info, or the result would be -1000. The last case
    // calls the export directly, since the load helper always passes a name.
    const struct { const char* what; int32_t expected; int32_t got; } cases[] = {
        {"bits per pixel 8", -27, [&] { velmKernelReset(); SaveHost h; return save(m, small, path, h, 8); }()},
        {"begin returns 0", 0, [&] { velmKernelReset(); SaveHost h; h.beginResult = 0; const int32_t r = save(m, small, path, h); return h.endCalls == 1 ? r : -999; }()},
        {"short header write", -5, [&] { velmKernelReset(); velmKernelFaultWrite(1, 3); SaveHost h; return save(m, small, path, h); }()},
        {"failed flush write", -5, [&] { velmKernelReset(); velmKernelFaultWrite(2, -1); SaveHost h; return save(m, small, path, h); }()},
        {"cannot create", -14, [&] { velmKernelReset(); SaveHost h; return save(m, small, work + "/no/such/dir.velm", h); }()},
        {"data read fails", -7, [&] { velmKernelReset(); SaveHost h; save(m, small, path, h); velmKernelReset(); velmKernelFaultRead(3, -1); BilevelImage b; return load(m, path, b); }()},
        {"missing file", -10, [&] { velmKernelReset(); BilevelImage b; return load(m, work + "/missing.velm", b); }()},
        {"no file name", -8, [&] { velmKernelReset(); LoadRequest r{nullptr, nullptr, nullptr, 0, 0, nullptr}; return m.load(&r); }()},
    };
    for (const auto& c : cases) {
        CHECK(c.got == c.expected, "%s: %d, not %d", c.what, int(c.got), int(c.expected));
        CHECK(clean(), "%s: kernel not clean", c.what);
    }
    std::printf("failure paths: %d save and %d load allocations failed in turn, %zu further cases\n", int(saveAllocs),
                int(loadAllocs), sizeof cases / sizeof cases[0]);

    // The resolved pointers are dead from here on.
    FreeLibrary(m.handle);
    std::filesystem::remove_all(work);
    // Without scanned pages the run can still pass, but the summary says that they were left out.
    if (corpus.empty())
        std::printf("%s: %d generated pages (no scanned pages: give their folder, or set VELM_CORPUS_DIR for "
                    "scripts/test-windows, to run them too), %d failures\n",
                    g_failures ? "FAILED" : "passed", generatedDone, g_failures);
    else
        std::printf("%s: %d generated and %d scanned pages, %d failures\n", g_failures ? "FAILED" : "passed",
                    generatedDone, pagesDone, g_failures);
    return g_failures ? 1 : 0;
}
