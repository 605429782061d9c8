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
# filter.h from C99 (its static inline helpers need C99).
printf '#include <velm/filter.h>\nint main(void) { return 0; }\n' |
  cc -std=c99 -pedantic -Wall -Werror -fsyntax-only -I"$work/prefix/include" -x c -
