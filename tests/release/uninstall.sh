#!/usr/bin/env bash
# cmake --install into a fresh prefix, then the uninstall target: every file
# the install wrote, the caches it refreshed included, is gone again.
# Usage: uninstall.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
written=$(find "$prefix" \( -type f -o -type l \) | wc -l)
[ "$written" -gt 0 ] || { echo "the install wrote nothing under $prefix"; exit 1; }
if grep -q libpixbufloader-velm.so "$build/install_manifest.txt"; then
  grep -q '/loaders.cache$' "$build/install_manifest.txt" ||
    { echo "install_manifest.txt does not list the loaders cache the install wrote"; exit 1; }
  [ -e "$prefix/share/mime/mime.cache" ] || { echo "the install did not build the prefix's MIME database"; exit 1; }
fi
cmake --build "$build" --target uninstall >/dev/null
left=$(find "$prefix" \( -type f -o -type l \) -printf '%P\n')
if [ -n "$left" ]; then
  echo "left behind by the uninstall target:"
  echo "$left"
  exit 1
fi
[ ! -e "$build/install_manifest.txt" ] || { echo "install_manifest.txt was kept"; exit 1; }
echo "uninstall: removed all $written files the install wrote"
