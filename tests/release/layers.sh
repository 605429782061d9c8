#!/usr/bin/env bash
# The layers hold: only the host (src/host) and the module under it
# (src/filter) see the header layout; nothing above the host (the raster
# library, conversion, the tool, the desktop loader, the Python and web
# bindings) includes the module's interface or speaks its FLT_* codes (the C
# interface's VELM_* are theirs); the host does not reach into the codec, nor
# the codec into the module's interface; no header says `using namespace`;
# one type is named ReadOptions (the host's; the raster readers' extend it);
# the front ends (the tool, the Python module) see the conversion library
# only through its face (src/convert/face), and nothing outside the host
# includes its inner headers (host_internal.h, the tests' seams through the
# test-only library); include/velm holds what is installed (the export test
# holds it against the install).
# Each breach is named; the run fails if there is any.
# Usage: layers.sh SOURCE_DIR
set -uo pipefail
cd "$1" || exit 1
failed=0
breach() {  # what, then the grep lines
  local what=$1 found
  found=$(cat)
  [ -z "$found" ] && return
  echo "$what:"
  echo "$found" | sed 's/^/  /'
  failed=1
}
above_host=(src/raster src/convert tools desktop python/src web/src)
breach "the header layout outside the host and the module" < <(
  grep -rln --include='*.[ch]' --include='*.cpp' --include='*.hpp' --include='*.txt' -e 'header_layout' \
    src tools desktop python web fuzz bench | grep -v -e '^src/host/' -e '^src/filter/')
breach "the module's interface above the host" < <(
  grep -rn --include='*.[ch]' --include='*.cpp' --include='*.hpp' -E '\bFLT_[A-Z_]+|#include "velm/filter\.h"' \
    "${above_host[@]}" 2>/dev/null)
breach "the host reaching into the codec" < <(
  grep -rn -E '#include "(byte_order|codec_[a-z_]+|row_[a-z]+coder|arith_[a-z]+|frequency_model)\.h"' src/host)
breach "the codec on the module's interface" < <(grep -rn '#include "velm/filter\.h"' src/codec)
breach "using namespace in a header" < <(
  grep -rn --include='*.h' --include='*.hpp' -E '^\s*using namespace' include src tools desktop python/src)
breach "a second ReadOptions beside the host's" < <(
  grep -rn --include='*.[ch]' --include='*.cpp' --include='*.hpp' -E \
    '\b(struct|class)\s+ReadOptions\b|\busing\s+([a-z:]+::)?ReadOptions\b|typedef\b.*\bReadOptions\s*;' \
    include src tools desktop python/src web/src fuzz bench tests | grep -v '^include/velm/host\.hpp:')
breach "the conversion library's inner headers outside it (its face is src/convert/face)" < <(
  grep -rn --include='*.[ch]' --include='*.cpp' --include='*.hpp' -E \
    '#include "([./]*src/convert/)?(conversion|batch|documents|ocr|ocr_engine|page_source|c_convert)\.h"' \
    tools python/src desktop web/src)
# A program may define a function named as a service the module imports,
# which the dynamic linker would give the host too: the host calls the
# kernel by the kernel's own names (velmKernelRead, ...).
breach "the host calling a kernel service by the module's name" < <(
  grep -rn --include='*.cpp' --include='*.h' -E '(^|[^A-Za-z_])kernel(Alloc|Free|Open|Close|Read|Write|Seek|SetPalette|ModuleHook)\(' \
    src/host src/convert src/raster tools desktop python/src)
breach "the host's inner headers outside the host" < <(
  grep -rn --include='*.[ch]' --include='*.cpp' --include='*.hpp' -E '#include "([./]*src/host/)?(host_internal|c_api_internal)\.h"' \
    src tools desktop python/src web/src fuzz bench tests | grep -v '^src/host/')
[ $failed -eq 0 ] && echo "the layers hold"
exit $failed
