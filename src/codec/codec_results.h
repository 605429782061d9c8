// The codec's results are the module's result codes (FLT_SUCCESS and the
// failures of memory, writes and reads), which the drivers pass up as they
// are.
#pragma once

#include "velm/filter.h"
