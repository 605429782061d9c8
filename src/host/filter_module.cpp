// Loading the filter module and resolving its exports by name.
#include "host_internal.h"
#include "velm/kernel.h"

#include <dlfcn.h>
#include <filesystem>
#include <system_error>

namespace velm {

Filter::Module::~Module() {
    if (handle) dlclose(handle);
}

namespace {

void* resolve(void* handle, const char* name, const std::string& path) {
    void* symbol = dlsym(handle, name);
    if (!symbol) throw std::runtime_error(path + ": not a filter module (no " + name + ")");
    return symbol;
}

}  // namespace

std::string Filter::defaultModulePath() {
    if (const char* env = std::getenv("VELM_FILTER_MODULE")) return env;
    // Beside this library: build/lib in a build tree, lib/ when installed.
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&Filter::defaultModulePath), &self) && self.dli_fname) {
        const auto dir = std::filesystem::path(self.dli_fname).parent_path();
        for (const char* name : {"libvelm_filter.so.0", "libvelm_filter.so"})
            if (std::filesystem::exists(dir / name)) return (dir / name).string();
    }
    return "libvelm_filter.so.0";
}

Filter Filter::load(const std::string& modulePath) {
    auto module = std::make_shared<Module>();
    module->path = modulePath.empty() ? defaultModulePath() : modulePath;
    module->handle = dlopen(module->path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->handle) throw std::runtime_error(std::string("cannot load the filter module: ") + dlerror());
    module->exports.info = reinterpret_cast<int32_t (*)(InfoRequest*)>(resolve(module->handle, "fltInfo", module->path));
    module->exports.load = reinterpret_cast<int32_t (*)(LoadRequest*)>(resolve(module->handle, "fltLoad", module->path));
    module->exports.save = reinterpret_cast<int32_t (*)(SaveRequest*)>(resolve(module->handle, "fltSave", module->path));
    module->exports.hook = reinterpret_cast<int32_t (*)(void)>(resolve(module->handle, "VELM_Load", module->path));
    // Optional: a module without it still loads, reads and writes.
    module->exports.check = reinterpret_cast<int32_t (*)(CheckRequest*)>(dlsym(module->handle, "fltCheck"));
    Filter filter;
    filter.module_ = std::move(module);
    return filter;
}

int32_t Filter::hook() const { return module_->exports.hook(); }

const std::string& Filter::modulePath() const { return module_->path; }

namespace host {

std::u16string utf16Name(const std::string& s) { return toUtf16(s); }

}  // namespace host

// POSIX names are bytes, not text: valid UTF-8 becomes its UTF-16, and each
// byte that is not part of a valid sequence becomes a lone low surrogate
// U+DC80..U+DCFF, which the kernel turns back into that byte. Any name the
// system can hold thus survives the trip.
std::u16string toUtf16(const std::string& s) {
    std::u16string out;
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const uint8_t b = static_cast<uint8_t>(s[i]);
        uint32_t c = b;
        size_t len = 1;
        if (b >= 0x80) {
            uint32_t min = 0;
            if (b >= 0xC2 && b <= 0xDF) len = 2, c = b & 0x1F, min = 0x80;
            else if (b >= 0xE0 && b <= 0xEF) len = 3, c = b & 0x0F, min = 0x800;
            else if (b >= 0xF0 && b <= 0xF4) len = 4, c = b & 0x07, min = 0x10000;
            else len = 0;
            for (size_t k = 1; len && k < len; ++k) {
                const uint8_t t = i + k < n ? static_cast<uint8_t>(s[i + k]) : 0;
                if ((t & 0xC0) != 0x80) len = 0;
                else c = (c << 6) | (t & 0x3F);
            }
            // Overlong forms, encoded surrogates and values past U+10FFFF
            // are not valid UTF-8 either.
            if (len && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) len = 0;
            if (!len) {
                out += static_cast<char16_t>(0xDC00 + b);
                ++i;
                continue;
            }
        }
        i += len;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

namespace host {

std::string openFailureCause(const std::string& path, bool forWriting) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!forWriting) {
        if (ec || !std::filesystem::exists(status)) return "no such file";
        if (std::filesystem::is_directory(status)) return "is a directory";
        return "cannot open for reading";
    }
    const auto dir = std::filesystem::path(path).parent_path();
    if (!dir.empty() && !std::filesystem::is_directory(dir, ec)) return "no such directory";
    return "cannot create";
}

}  // namespace host
}  // namespace velm
