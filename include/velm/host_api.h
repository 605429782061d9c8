/* What the host library exports: its C interface (velm/velm.h) and the C++
 * classes and functions of velm/host.hpp, velm/output_file.hpp and
 * the in-tree bridge for the conversion library (src/host/bridge) marked with this; everything else in it is hidden.
 * Usable from C and C++. */
#ifndef VELM_HOST_API_H
#define VELM_HOST_API_H

#if defined(_WIN32)
#define VELM_HOST_API
#else
#define VELM_HOST_API __attribute__((visibility("default")))
#endif

#endif
