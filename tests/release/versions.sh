#!/usr/bin/env bash
# Every place that states the version agrees with the CMake project's: the
# tool, the pkg-config file, the CMake package, the Python package, the npm
# package, the Debian changelog and CHANGELOG.md. Each place that differs is
# named; the run fails if any does.
# Usage: versions.sh VERSION SOURCE_DIR BINARY_DIR TOOL [PYTHON_PACKAGE_DIR]
#        (no PYTHON_PACKAGE_DIR: this tree builds no Python package, and the
#        run says so; the plain build's run checks it)
set -uo pipefail
version=$1 src=$2 bin=$3 tool=$4 python=${5:-}
failed=0
check() {  # what, found
  if [ "$2" = "$version" ]; then
    echo "ok: $1 $2"
  else
    echo "MISMATCH: $1 says '${2}', the project's version (CMakeLists.txt) is $version"
    failed=1
  fi
}
check "velm --version" "$("$tool" --version | sed -n 's/^velm //p')"
# The pkg-config file is made when installed (its prefix is the install's):
# its version is in the form the build leaves for that.
check "velm.pc" "$(sed -n 's/^Version: //p' "$bin/pkgconfig/velm.pc.in")"
check "velmConfigVersion.cmake" "$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$bin/velmConfigVersion.cmake")"
if [ -n "$python" ]; then
  check "python velm.__version__" "$(sed -n 's/^__version__ = "\(.*\)"$/\1/p' "$python/_version.py" 2>/dev/null)"
else
  echo "not checked here: velm.__version__ (this build tree has no Python package)"
fi
check "web/package.json" "$(grep -o '"version" *: *"[^"]*"' "$src/web/package.json" | head -n 1 | sed 's/.*"\([^"]*\)"$/\1/')"
check "debian/changelog" "$(sed -n '1s/^velm (\([^)-]*\)\(-[^)]*\)\?).*/\1/p' "$src/debian/changelog")"
# The newest release there; changes not yet released gather above it under
# "Unreleased", as the changelog's own convention has them.
check "CHANGELOG.md" "$(sed -n 's/^## \[\([^]]*\)\].*/\1/p' "$src/CHANGELOG.md" | grep -vx Unreleased | head -n 1)"
exit $failed
