#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds a program against it,
# once with find_package(velm) and once with pkg-config.
set -euo pipefail
build="$1"; src="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/velm include/velm/filter.h include/velm/velm.h share/man/man1/velm.1; do
  [ -e "$work/prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
cmake -S "$src" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/consumer" "$work/a.velm"
pc=$(find "$work/prefix" -name velm.pc)
libdir=$(dirname "$(dirname "$pc")")
PKG_CONFIG_PATH=$(dirname "$pc") g++ "$src/consumer.cpp" -o "$work/pc-consumer" \
  $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs velm) -Wl,-rpath,"$libdir"
"$work/pc-consumer" "$work/b.velm"
# And at the oldest standard the C++ headers promise.
g++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$work/prefix/include" "$src/consumer.cpp"
"$work/prefix/bin/velm" info "$work/a.velm"
# The C interface from C, against the same install.
PKG_CONFIG_PATH=$(dirname "$pc") gcc -std=c11 "$src/consumer.c" -o "$work/c-consumer" \
  $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs velm) -Wl,-rpath,"$libdir"
"$work/c-consumer"
# The conversion library from C, by its own pkg-config file.
PKG_CONFIG_PATH=$(dirname "$pc") gcc -std=c11 "$src/convert_consumer.c" -o "$work/convert-consumer" \
  $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs velm-convert) -Wl,-rpath,"$libdir"
"$work/convert-consumer" "$work/a.velm" "$work/a.pbm"
head -c 2 "$work/a.pbm" | grep -qx P4 || { echo "convert-consumer wrote no PBM"; exit 1; }
# Every installed C header alone, as each C standard from C99 (the static
# inline helpers need it) to C23 and as C++; the C++ headers alone as C++17
# and C++20.
for h in "$work"/prefix/include/velm/*.h "$work"/prefix/include/velm/*.hpp; do
  name=velm/$(basename "$h")
  case "$h" in
    *.h) standards="-xc:-std=c99 -xc:-std=c11 -xc:-std=c17 -xc:-std=c2x -xc++:-std=c++17 -xc++:-std=c++20" ;;
    *) standards="-xc++:-std=c++17 -xc++:-std=c++20" ;;
  esac
  for s in $standards; do
    printf '#include <%s>\n#include <%s>\nint main(void) { return 0; }\n' "$name" "$name" |
      cc ${s%%:*} ${s#*:} -pedantic -Wall -Wextra -Werror -fsyntax-only -I"$work/prefix/include" - ||
      { echo "$name does not compile alone with ${s#*:}"; exit 1; }
  done
done
# What velm.h says is success, against the results table.
for std in c99 c2x; do
  cc -std=$std -pedantic -Wall -Wextra -Werror "$src/succeeded.c" -o "$work/succeeded" -I"$work/prefix/include"
  "$work/succeeded"
done
