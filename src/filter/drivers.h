// The bodies of the three exports.
#pragma once

#include "velm/filter.h"

namespace velm::filter {

int32_t infoQuery(InfoRequest* request);
int32_t saveFile(SaveRequest* request);
// check: null for fltLoad; fltCheck's record, filled as the load goes.
int32_t loadFile(LoadRequest* request, CheckRequest* check);

}  // namespace velm::filter
