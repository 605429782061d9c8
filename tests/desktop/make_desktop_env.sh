#!/usr/bin/env bash
# Usage: make_desktop_env.sh QUERY-LOADERS LOADER MIME-PACKAGE DIR [PRELOAD]
# Makes the private desktop the tests run in: DIR/loaders.cache, a
# gdk-pixbuf loaders cache that lists LOADER alone, and DIR/data/mime, a MIME
# database with MIME-PACKAGE in it (gdk-pixbuf picks a loader for a file by
# the content type that GIO guesses from that database).
set -euo pipefail
query=$1 loader=$2 package=$3 dir=$4 preload=${5:-}
mkdir -p "$dir/data/mime/packages"
if [ -n "$preload" ]; then
  LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0 "$query" "$loader" >"$dir/loaders.cache.tmp"
else
  "$query" "$loader" >"$dir/loaders.cache.tmp"
fi
grep -q '"image/x-velm"' "$dir/loaders.cache.tmp" || {
  echo "$query did not register $loader:" >&2
  cat "$dir/loaders.cache.tmp" >&2
  exit 1
}
mv "$dir/loaders.cache.tmp" "$dir/loaders.cache"
cp "$package" "$dir/data/mime/packages/"
update-mime-database "$dir/data/mime"
