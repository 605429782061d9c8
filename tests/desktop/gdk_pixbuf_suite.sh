#!/usr/bin/env bash
# Usage: gdk_pixbuf_suite.sh SOURCE-DIR VELM-TOOL DESKTOP-ENV
#
# gdk-pixbuf's own loader tests (Debian's gdk-pixbuf-tests package) on the
# format's files, as they apply to a loader of one still format, in the
# private desktop that make_desktop_env.sh made:
#   pixbuf-fail               every file that the shared cases
#                             (tests/cases/cases.tsv) say a read refuses
#                             fails, fed in tiny and in huge chunks;
#   pixbuf-randomly-modified  every file, good and bad, with random bytes
#                             changed, loads or fails within gdk-pixbuf's
#                             memory limit, never crashes;
#   pixbuf-reftest            every file a read takes, and a generated page,
#                             gives the pixels of its PNG (velm decode) in one
#                             go and in random chunks.
# Their area-updated test is of animations only; the loader's own suite
# checks its updates (PixbufLoaderProgress).
set -euo pipefail
src=$1 velm=$2 env=$3
tests=/usr/libexec/installed-tests/gdk-pixbuf
for t in pixbuf-fail pixbuf-randomly-modified pixbuf-reftest; do
  [ -x "$tests/$t" ] || { echo "gdk_pixbuf_suite: no $tests/$t: install gdk-pixbuf-tests" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
images=$tmp/test-images
mkdir -p "$images/fail" "$images/reftests" "$images/randomly-modified"
# The shared cases by what a full read at the default limit says of them.
while IFS=$'\t' read -r file operation limit code _; do
  [ "$operation" = read ] && [ "$limit" = filter ] || continue
  if [ "$code" = VELM_OK ]; then
    cp "$src/tests/cases/$file" "$images/reftests/"
  else
    cp "$src/tests/cases/$file" "$images/fail/"
  fi
done < <(grep -v '^#' "$src/tests/cases/cases.tsv")
"$velm" sample --kind text --width 1728 --height 600 "$tmp/page.pbm"
"$velm" encode --orientation 1 "$tmp/page.pbm" "$images/reftests/text-page.velm"
for f in "$images"/reftests/*.velm; do "$velm" decode "$f" "$f.ref.png" 2>/dev/null; done
cp "$images"/reftests/*.velm "$images/randomly-modified/"
[ -n "$(ls "$images/fail")" ] && [ "$(ls "$images"/reftests/*.velm | wc -l)" -ge 3 ] ||
  { echo "gdk_pixbuf_suite: too few cases in tests/cases" >&2; exit 1; }

export G_TEST_SRCDIR=$tmp GDK_PIXBUF_MODULE_FILE=$env/loaders.cache XDG_DATA_HOME=$env/data XDG_DATA_DIRS=/usr/share
failed=0
cd "$tmp"
for t in pixbuf-fail pixbuf-randomly-modified pixbuf-reftest; do
  if out=$("$tests/$t" 2>&1); then
    echo "$t: $(grep -c '^ok ' <<<"$out") passed"
  else
    echo "$out" | grep -v 'GLib-GIO-DEBUG' | tail -n 20
    echo "FAIL: $t"
    failed=1
  fi
  # Each program must have tried our files, not found nothing to do.
  grep -q '^ok .*\.velm' <<<"$out" || { echo "FAIL: $t ran no test on the format's files"; failed=1; }
done
exit $failed
