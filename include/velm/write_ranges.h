/* The bounds a write checks, now with every other option's in
 * velm/options.h; kept so that what includes this still builds. */
#ifndef VELM_WRITE_RANGES_H
#define VELM_WRITE_RANGES_H

#include "velm/options.h"

#endif
