#!/usr/bin/env bash
# scripts/demo compares pixels as an independent reader (Pillow) sees them,
# never bytes: a raw and a plain PBM, a PNG named .pbm and a TIFF all come
# back identical; a decode that changes one pixel is caught.
# Usage: demo_test.sh SOURCE_DIR VELM_TOOL
set -euo pipefail
source_dir=$1 velm=$2
command -v pnmtoplainpnm >/dev/null || { echo "demo_test: netpbm is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/pages"
"$velm" sample --width 301 --height 97 "$work/pages/raw.pbm"
pnmtoplainpnm "$work/pages/raw.pbm" > "$work/pages/plain.pbm"
"$velm" encode "$work/pages/raw.pbm" "$work/p.velm"
"$velm" decode "$work/p.velm" "$work/png.png" && mv "$work/png.png" "$work/pages/png-named.pbm"
"$velm" decode "$work/p.velm" "$work/pages/tiff.tif"
head -c 2 "$work/pages/plain.pbm" | grep -qx P1 || { echo "demo_test: no plain PBM made" >&2; exit 1; }
# Two pages of one base name (different pixels), and a TIFF stored bottom-up,
# which Pillow shows turned upright as the decoded PBM shows it.
"$velm" sample --width 64 --height 40 --seed 5 "$work/pages/twin.pbm"
"$velm" sample --width 80 --height 30 --seed 6 "$work/pages/twin.png"
pamflip -tb "$work/pages/raw.pbm" | pnmtotiff -g4 > "$work/pages/bottom-up.tif" 2>/dev/null
tiffset -s 274 4 "$work/pages/bottom-up.tif"

VELM_TOOL=$velm "$source_dir/scripts/demo" "$work/pages" > "$work/good.log" 2>&1 ||
  { cat "$work/good.log"; echo "demo_test: the demo failed on exact pages" >&2; exit 1; }
for name in raw plain png-named tiff twin.pbm twin.png bottom-up; do
  [ "$(grep -cx "$name: came back identical" "$work/good.log")" = 1 ] ||
    { cat "$work/good.log"; echo "demo_test: $name not said identical once" >&2; exit 1; }
done
grep -q "^twin.png.velm: 80x30," "$work/good.log" && grep -q "^twin.pbm.velm: 64x40," "$work/good.log" ||
  { cat "$work/good.log"; echo "demo_test: pages of one name shared an output" >&2; exit 1; }

# The sample pages: the A4 one at the 300 dpi its name says.
VELM_TOOL=$velm "$source_dir/scripts/demo" > "$work/samples.log" 2>&1 ||
  { cat "$work/samples.log"; echo "demo_test: the demo failed on its sample pages" >&2; exit 1; }
grep -q "^a4-300dpi-text.velm: 2483x3507, .*, 300x300 dpi," "$work/samples.log" ||
  { cat "$work/samples.log"; echo "demo_test: the A4 sample is not 300 dpi" >&2; exit 1; }

# A tool whose decode turns the first pixel of the last row: the demo says so.
cat > "$work/wrong-velm" <<SH
#!/usr/bin/env bash
"$velm" "\$@" || exit \$?
if [ "\$1" = decode ]; then
  out=\${@: -1}
  size=\$(stat -c %s "\$out")
  width=\$(sed -n 2p "\$out" | cut -d' ' -f1)
  at=\$(( size - (width + 7) / 8 ))
  byte=\$(od -An -tu1 -j "\$at" -N1 "\$out" | tr -d ' ')
  printf "\\\\\$(printf %o \$(( byte ^ 128 )))" | dd of="\$out" bs=1 seek="\$at" conv=notrunc status=none
fi
SH
chmod +x "$work/wrong-velm"
if VELM_TOOL="$work/wrong-velm" "$source_dir/scripts/demo" "$work/pages/raw.pbm" > "$work/bad.log" 2>&1; then
  cat "$work/bad.log"; echo "demo_test: a changed pixel passed" >&2; exit 1
fi
grep -qx "raw: DIFFERS" "$work/bad.log" || { cat "$work/bad.log"; echo "demo_test: no DIFFERS for a changed pixel" >&2; exit 1; }
echo "demo_test: passed"
