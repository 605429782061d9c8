#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds a program against it,
# once with find_package(velm) (asking for components) and once with
# pkg-config; the plugins in the private folder, with no link to build with.
set -euo pipefail
build="$1"; src="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/velm include/velm/filter.h include/velm/velm.h share/man/man1/velm.1; do
  [ -e "$work/prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
pc=$(find "$work/prefix" -name velm.pc)
libdir=$(dirname "$(dirname "$pc")")
for plugin in libvelm_filter libvelm_ocr; do
  [ -z "$(find "$libdir" -maxdepth 1 -name "$plugin.so*")" ] ||
    { echo "the plugin $plugin is in the library folder: $(find "$libdir" -maxdepth 1 -name "$plugin.so*")"; exit 1; }
done
[ -e "$libdir/velm/libvelm_filter.so.0" ] || { echo "no filter module in $libdir/velm"; exit 1; }
[ ! -e "$libdir/velm/libvelm_filter.so" ] || { echo "a link to build with the filter module: $libdir/velm/libvelm_filter.so"; exit 1; }
cmake -S "$src" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/cmake" >/dev/null
"$work/cmake/consumer" "$work/a.velm"
"$work/cmake/convert_consumer" "$work/a.velm" "$work/cmake-a.pbm"
# The prefix itself, not a path from the .pc file's folder, which
# pkg-config could not tell for a system folder.
for name in velm velm-convert; do
  prefix=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --variable=prefix "$name")
  [ "$prefix" = "$work/prefix" ] || { echo "$name.pc gives the prefix $prefix, not $work/prefix"; exit 1; }
  cflags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags "$name" | sed "s/ *$//")
  [ "$cflags" = "-I$work/prefix/include" ] || { echo "$name.pc gives the flags $cflags"; exit 1; }
done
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
