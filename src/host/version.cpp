// The library's own version, fixed when it was built: a program compares it
// with the VELM_VERSION_STRING of the header it was compiled against.
#include "velm/velm.h"

extern "C" const char* velmVersion(void) { return VELM_VERSION_STRING; }
