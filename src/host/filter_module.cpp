// Loading the filter module and resolving its exports by name; or, in the
// library built with the module inside (VELM_BUILT_IN_MODULE: the web build,
// which has no dynamic loading, and a self-contained Python extension),
// binding the four exports linked in with it.
#include "c_bridge.hpp"
#include "host_internal.h"
#include "velm/kernel.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <vector>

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

namespace {

// The module imports the kernel's services by their reserved names, and the
// dynamic linker gives it the first definition in the program and what it
// loaded globally, before the module's own kernel: a program's kernelRead
// would silently stand in for the kernel's. Each name must resolve, as the
// module will see it, to the kernel this library calls under the kernel's
// own names. (Where nothing resolves the name dynamically, nothing can
// stand in for it.)
void checkServicesAreTheKernels() {
#if VELM_HAS_DLOPEN && defined(__ELF__)
    static const char* const reserved[] = {VELM_KERNEL_RESERVED_NAMES};
    const void* const kernels[] = {
        reinterpret_cast<const void*>(&velmKernelAlloc),      reinterpret_cast<const void*>(&velmKernelFree),
        reinterpret_cast<const void*>(&velmKernelOpen),       reinterpret_cast<const void*>(&velmKernelClose),
        reinterpret_cast<const void*>(&velmKernelRead),       reinterpret_cast<const void*>(&velmKernelWrite),
        reinterpret_cast<const void*>(&velmKernelSeek),       reinterpret_cast<const void*>(&velmKernelSetPalette),
        reinterpret_cast<const void*>(&velmKernelModuleHook)};
    static_assert(std::size(reserved) == std::size(kernels), "a reserved name without its kernel's address");
    for (size_t i = 0; i < std::size(reserved); ++i) {
        const void* bound = dlsym(RTLD_DEFAULT, reserved[i]);
        if (bound && bound != kernels[i])
            throw std::runtime_error(std::string("this program defines ") + reserved[i] +
                                     ", a name velm's kernel provides");
    }
#endif
}

// An environment variable, unless this is a set-id program: its caller's
// environment must not choose code for it to load.
const char* trustedEnvironment(const char* name) {
#if defined(__GLIBC__)
    return secure_getenv(name);
#else
    return std::getenv(name);
#endif
}

}  // namespace

#if VELM_BUILT_IN_MODULE
Filter Filter::builtIn() {
    checkServicesAreTheKernels();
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
    if (const char* env = trustedEnvironment("VELM_FILTER_MODULE")) return env;
    return pluginPath("libvelm_filter.so.0");
}

// Plugins live in the private folder velm/ beside this library (LIBDIR/velm
// when installed), or beside it (a build tree's lib/, a wheel's package
// folder), or in the private folder of the prefix this library was built
// for.
std::string pluginPath(const std::string& soname) {
    namespace fs = std::filesystem;
    std::vector<fs::path> candidates;
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&Filter::defaultModulePath), &self) && self.dli_fname) {
        const auto dir = fs::path(self.dli_fname).parent_path();
        candidates = {dir / "velm" / soname, dir / soname};
    }
#ifdef VELM_PLUGIN_DIR
    candidates.push_back(fs::path(VELM_PLUGIN_DIR) / soname);
#endif
    std::error_code ec;
    for (const auto& candidate : candidates)
        if (fs::exists(candidate, ec)) return candidate.string();
    return soname;
}

Filter Filter::load(const std::string& modulePath) {
#if VELM_BUILT_IN_MODULE
    if (modulePath.empty() || modulePath == BUILT_IN_MODULE) return builtIn();
#endif
    checkServicesAreTheKernels();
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

std::string pluginPath(const std::string& soname) { return soname; }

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
