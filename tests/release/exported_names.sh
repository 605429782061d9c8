#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what each installed
# library exports against its installed headers, exported_names.txt and
# debian/*.symbols (exported_names.py).
# Usage: exported_names.sh BINARY_DIR SOURCE_DIR CLANGXX
set -euo pipefail
build="$1" src="$2" clangxx="$3"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name 'libvelm_host.so.0' | head -n 1)")
python3 "$(dirname "$0")/exported_names.py" "$libdir" "$work/prefix/include" "$src" "$clangxx"
