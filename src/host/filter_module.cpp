// Loading the filter module and resolving its exports by name; or, in the
// library built with the module inside (VELM_BUILT_IN_MODULE: the web build,
// which has no dynamic loading, and a self-contained Python extension),
// binding the four exports linked in with it.
#include "host_internal.h"
#include "velm/kernel.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifndef VELM_BUILT_IN_MODULE
#define VELM_BUILT_IN_MODULE 0
#endif
#if defined(__EMSCRIPTEN__)
#define VELM_HAS_DLOPEN 0
#else
#define VELM_HAS_DLOPEN 1
#include <dlfcn.h>
#endif

namespace velm {

namespace {

// What modulePath() says of the module linked in, and the name that asks
// load() for it.
const char* const BUILT_IN_MODULE = "(built in)";

}  // namespace

Filter::Module::~Module() {
#if VELM_HAS_DLOPEN
    if (handle) dlclose(handle);
#endif
}

#if VELM_BUILT_IN_MODULE
Filter Filter::builtIn() {
    auto module = std::make_shared<Module>();
    module->path = BUILT_IN_MODULE;
    module->exports = host::Exports{fltInfo, fltLoad, fltSave, VELM_Load};
    Filter filter;
    filter.module_ = std::move(module);
    return filter;
}
#else
Filter Filter::builtIn() {
    throw std::runtime_error("this build of the library has no built-in filter module; load one");
}
#endif

#if VELM_HAS_DLOPEN
namespace {

void* resolve(void* handle, const char* name, const std::string& path) {
    void* symbol = dlsym(handle, name);
    if (!symbol) throw std::runtime_error(path + ": not a filter module (no " + name + ")");
    return symbol;
}

}  // namespace

std::string Filter::defaultModulePath() {
#if VELM_BUILT_IN_MODULE
    return BUILT_IN_MODULE;
#endif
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
#if VELM_BUILT_IN_MODULE
    if (modulePath.empty() || modulePath == BUILT_IN_MODULE) return builtIn();
#endif
    auto module = std::make_shared<Module>();
    module->path = modulePath.empty() ? defaultModulePath() : modulePath;
    module->handle = dlopen(module->path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->handle) throw std::runtime_error(std::string("cannot load the filter module: ") + dlerror());
    module->exports.info = reinterpret_cast<int32_t (*)(InfoRequest*)>(resolve(module->handle, "fltInfo", module->path));
    module->exports.load = reinterpret_cast<int32_t (*)(LoadRequest*)>(resolve(module->handle, "fltLoad", module->path));
    module->exports.save = reinterpret_cast<int32_t (*)(SaveRequest*)>(resolve(module->handle, "fltSave", module->path));
    module->exports.hook = reinterpret_cast<int32_t (*)(void)>(resolve(module->handle, "VELM_Load", module->path));
    Filter filter;
    filter.module_ = std::move(module);
    return filter;
}
#else
// Nothing to load from: only the module built in.
std::string Filter::defaultModulePath() { return BUILT_IN_MODULE; }

Filter Filter::load(const std::string& modulePath) {
    if (modulePath.empty() || modulePath == BUILT_IN_MODULE) return builtIn();
    throw std::runtime_error("cannot load the filter module " + modulePath + ": this build has no dynamic loading");
}
#endif

int32_t Filter::hook() const { return module_->exports.hook(); }

const std::string& Filter::modulePath() const { return module_->path; }

std::string openFailureCause(int systemCause, bool forWriting) {
    switch (systemCause) {
    case 0: return forWriting ? "cannot create" : "cannot open for reading";
    // A create fails so only when a folder on the way is not there.
    case ENOENT: return forWriting ? "no such directory" : "no such file";
    case EISDIR: return "is a directory";
    default: return std::strerror(systemCause);
    }
}

}  // namespace velm
