// Every block of the module comes from the kernel, tagged with the line and
// the source file that asks for it.
#pragma once

#include "velm/kernel.h"

#define VELM_SOURCE_PATH u"" __FILE__
#define VELM_ALLOC(count, size) kernelAlloc((count), (size), __LINE__, VELM_SOURCE_PATH)
#define VELM_FREE(block) kernelFree((block), __LINE__, VELM_SOURCE_PATH)
