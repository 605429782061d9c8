// For libraries that put C entries of their own beside the host's (the
// conversion layer's velmConvert, its batch): the C++ filter behind a C
// handle, and the guard that reports a C++ failure as the C interface
// reports its own. Usable from C++17.
#pragma once

#include "velm/host.hpp"
#include "velm/velm.h"

#include <functional>
#include <string>

namespace velm {

// The filter a VelmFilter handle (velmFilterLoad) stands for.
VELM_HOST_API const Filter& filterOf(const VelmFilter* filter);

// Runs `body` for a C entry: VELM_OK when it returns; when it throws, the
// failure becomes the calling thread's last error (velmLastError*: a
// velm::Error keeps its code, file, cause and row; bad_alloc is
// VELM_ERR_OUT_OF_MEMORY; anything else VELM_ERR_FAILED) and its code the
// result. A caller's refusal of its arguments is
// Error(VELM_ERR_INVALID_ARGUMENT, "", cause).
VELM_HOST_API int32_t guardedCall(const std::function<void()>& body);

// Where a plugin of velm's (a library it loads with dlopen: the filter
// module, the text recognition library) is: the path of the first of
// HOSTDIR/velm/SONAME (installed: the private folder LIBDIR/velm),
// HOSTDIR/SONAME (a build tree's lib/, a wheel's package folder) and the
// private folder of the prefix the host was built for that exists, HOSTDIR
// being the folder of the host library; else SONAME itself, for the
// system's loader to look for.
VELM_HOST_API std::string pluginPath(const std::string& soname);

}  // namespace velm
