#!/usr/bin/env bash
# Usage: integration.sh SOURCE-DIR BUILD-DIR VELM-TOOL DESKTOP-ENV
#
# The desktop files through the desktop's own programs, in the private
# desktop that make_desktop_env.sh made (GDK_PIXBUF_MODULE_FILE, XDG_DATA_HOME
# and XDG_DATA_DIRS point into it): file(1) with the magic fragment, GIO's and
# xdg-mime's content type of both header kinds by their bytes alone,
# gdk-pixbuf-thumbnailer run as the .thumbnailer entry says, and
# `cmake --install` into a private prefix, whose loader must work from there.
set -euo pipefail
src=$1 build=$2 velm=$3 env=$4
"$src/tests/support/require-tools" file gio xdg-mime gdk-pixbuf-thumbnailer gdk-pixbuf-pixdata update-mime-database
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache GIO_USE_VFS=local
mkdir -p "$HOME"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
expect_eq() {  # WHAT EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then echo "ok: $1"; else fail "$1: expected '$2', got '$3'"; fi
}

# Samples of both header kinds: a page of text, and a strip wider than 65535
# pixels, which needs the long header.
"$velm" sample --kind text --width 333 --height 77 "$tmp/text.pbm"
"$velm" encode --xres 300 --yres 150 "$tmp/text.pbm" "$tmp/short.velm"
{ printf 'P4\n65537 3\n'; head -c $((8193 * 3)) /dev/zero | tr '\0' '\125'; } >"$tmp/strip.pbm"
"$velm" encode "$tmp/strip.pbm" "$tmp/long.velm"
expect_eq "short header magic" ZQWA "$(head -c 4 "$tmp/short.velm")"
expect_eq "long header magic" ZQWa "$(head -c 4 "$tmp/long.velm")"

# file(1)
magic=$build/desktop/velm.magic
expect_eq "file, short header" "short.velm: VELM bilevel image, short header, 333 x 77, 300 x 150 dpi" \
  "$(cd "$tmp" && file -m "$magic" short.velm)"
expect_eq "file, long header" "long.velm: VELM bilevel image, long header, 65537 x 3, 200 x 200 dpi" \
  "$(cd "$tmp" && file -m "$magic" long.velm)"
expect_eq "file --mime-type" "image/x-velm" "$(file -b --mime-type -m "$magic" "$tmp/long.velm")"
expect_eq "file, not ours" "data" "$(head -c 64 /dev/zero | file -b -m "$magic" -)"

# The content type by the bytes alone: copies without the extension.
mkdir -p "$tmp/by-content"
cp "$tmp/short.velm" "$tmp/by-content/short"
cp "$tmp/long.velm" "$tmp/by-content/long"
cp "$tmp/text.pbm" "$tmp/by-content/pbm"
content_type() { gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'; }
for kind in short long; do
  expect_eq "GIO content type, $kind header, by content" image/x-velm "$(content_type "$tmp/by-content/$kind")"
  expect_eq "xdg-mime, $kind header, by content" image/x-velm \
    "$(XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$tmp/by-content/$kind")"
done
expect_eq "GIO content type by name" image/x-velm "$(content_type "$tmp/short.velm")"
# By the name alone (bytes of no type), for each extension the MIME type lists.
head -c 64 /dev/zero >"$tmp/zeros.velm"
head -c 64 /dev/zero >"$tmp/zeros.vlm"
for ext in velm vlm; do
  expect_eq "GIO content type of a .$ext of zeros" image/x-velm "$(content_type "$tmp/zeros.$ext")"
done
pbm_type=$(content_type "$tmp/by-content/pbm")
if [ "$pbm_type" != image/x-velm ]; then echo "ok: a PBM is not taken for one ($pbm_type)"; else fail "a PBM was taken for image/x-velm"; fi
expect_eq "the type's comment" "VELM bilevel image" \
  "$(sed -n 's:.*<comment>\(.*\)</comment>.*:\1:p' "$env/data/mime/image/x-velm.xml" | head -n 1)"

# Thumbnails, as a file manager makes them from the .thumbnailer entry:
# %s the size, %u the file's URI, %o the output.
entry=$src/desktop/velm.thumbnailer
grep -qx 'MimeType=image/x-velm;' "$entry" || fail "the thumbnailer entry does not name image/x-velm"
command -v "$(sed -n 's/^TryExec=//p' "$entry")" >/dev/null || fail "TryExec does not name a program here"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
for kind in short long; do
  out=$tmp/thumb-$kind.png
  cmd=${exec_line//%s/128}
  cmd=${cmd//%u/file://$tmp/by-content/$kind}
  cmd=${cmd//%o/$out}
  # shellcheck disable=SC2086  # the entry's words, as the file manager splits them
  $cmd || fail "the thumbnailer failed on the $kind header ($cmd)"
  info=$(file -b "$out" 2>/dev/null || true)
  case $kind in
    short) expect_eq "thumbnail, short header" "PNG image data, 128 x 30, 8-bit/color RGB, non-interlaced" "$info" ;;
    long) expect_eq "thumbnail, long header" "PNG image data, 128 x 1, 8-bit/color RGB, non-interlaced" "$info" ;;
  esac
done

# A blank page of 32767 x 32767 pixels (44 bytes): gdk-pixbuf's own tools
# refuse it at full size, past the loader's bound on a pixbuf's bytes, and
# make its thumbnail.
{ printf 'P4\n32767 32767\n'; head -c $((4096 * 32767)) /dev/zero; } | "$velm" encode - "$tmp/blank.velm"
expect_eq "a 32767 x 32767 blank page's size" 44 "$(stat -c %s "$tmp/blank.velm")"
if out=$(gdk-pixbuf-pixdata "$tmp/blank.velm" "$tmp/blank.pixdata" 2>&1); then
  fail "gdk-pixbuf-pixdata took a 3 GB pixbuf of a 44-byte file"
else
  case $out in
    *"VELM image too large to show at 32767 x 32767 pixels: 3221127168 bytes as RGB"*) echo "ok: a full-size load past the bound is refused" ;;
    *) fail "gdk-pixbuf-pixdata: $out" ;;
  esac
fi
gdk-pixbuf-thumbnailer -s 128 "$tmp/blank.velm" "$tmp/blank.png" || fail "no thumbnail of the 32767 x 32767 blank page"
expect_eq "thumbnail of the 32767 x 32767 blank page" "PNG image data, 128 x 128, 8-bit/color RGB, non-interlaced" \
  "$(file -b "$tmp/blank.png" 2>/dev/null || true)"

# cmake --install into a private prefix: everything in place, the prefix's
# loaders cache written, and the loader working from there.
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log" >&2; fail "cmake --install"; }
system_moduledir=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
moduledir=${system_moduledir#"$(pkg-config --variable=prefix gdk-pixbuf-2.0)"/}
for f in "$moduledir/libpixbufloader-velm.so" share/mime/packages/velm.xml share/thumbnailers/velm.thumbnailer \
         share/velm/velm.magic share/mime/mime.cache "$moduledir/../loaders.cache"; do
  if [ -e "$prefix/$f" ]; then echo "ok: installed $f"; else fail "not installed: $f"; fi
done
grep -q "\"$prefix/$moduledir/libpixbufloader-velm.so\"" "$prefix/$moduledir/../loaders.cache" ||
  fail "the prefix's loaders cache does not list the installed loader"
system_loaders=$(find "$system_moduledir" -name '*.so' | wc -l)
[ "$(grep -c '^"/.*\.so"$' "$prefix/$moduledir/../loaders.cache")" -eq $((system_loaders + 1)) ] ||
  fail "the prefix's loaders cache does not hold the system's $system_loaders loaders and ours"
# The install said what a session needs: that, and only that, makes the
# installed loader work.
said=$(sed -n 's/^  export GDK_PIXBUF_MODULE_FILE=//p' "$tmp/install.log")
[ -n "$said" ] || fail "the install did not say to set GDK_PIXBUF_MODULE_FILE: $(cat "$tmp/install.log")"
grep -q "^  export XDG_DATA_DIRS=$prefix/share:" "$tmp/install.log" || fail "the install did not say to set XDG_DATA_DIRS"
grep -q "^  $(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0) .* > $said\$" "$tmp/install.log" ||
  fail "the install did not say how to write the cache again"
GDK_PIXBUF_MODULE_FILE=$said XDG_DATA_HOME=$tmp/none XDG_DATA_DIRS=$prefix/share:/usr/share \
  gdk-pixbuf-thumbnailer -s 64 "$tmp/by-content/short" "$tmp/installed.png" || fail "the installed loader failed"
expect_eq "thumbnail through the installed loader" "PNG image data, 64 x 15, 8-bit/color RGB, non-interlaced" \
  "$(file -b "$tmp/installed.png" 2>/dev/null || true)"

[ "$failures" -eq 0 ] || { echo "$failures desktop check(s) failed" >&2; exit 1; }
echo "all desktop checks passed"
