// The module's four entry points, and the load with a report that a host
// uses to name damage. Nothing else is exported, nothing runs
// when the module is loaded, and no state outlives a call.
#include "drivers.h"
#include "velm/kernel.h"

extern "C" {

VELM_FILTER_API int32_t fltInfo(InfoRequest* request) { return velm::filter::infoQuery(request); }

VELM_FILTER_API int32_t fltLoad(LoadRequest* request) { return velm::filter::loadFile(request, nullptr); }

VELM_FILTER_API int32_t fltCheck(CheckRequest* request) { return velm::filter::loadFile(&request->load, request); }

VELM_FILTER_API int32_t fltSave(SaveRequest* request) { return velm::filter::saveFile(request); }

VELM_FILTER_API int32_t VELM_STDCALL VELM_Load(void) {
    return kernelModuleHook(reinterpret_cast<const void*>(&VELM_Load));
}

}  // extern "C"

#if defined(_WIN32)
#include <windows.h>
// The module's own entry: no work on load or unload.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
