#!/usr/bin/env bash
# The filter module exports exactly its four entry points and the check (the
# load with a report), needs nothing but the kernel and the C library, and
# has no writable data or constructors of its own (what is there belongs to
# the toolchain's start-up files).
set -euo pipefail
lib="$1"
exports=$(nm -D --defined-only "$lib" | awk '{print $3}' | LC_ALL=C sort | tr '\n' ' ')
[ "$exports" = "VELM_Load fltCheck fltInfo fltLoad fltSave " ] || { echo "exports: $exports"; exit 1; }
needed=$(readelf -d "$lib" | awk '/NEEDED/ {print $5}' | tr -d '[]' | LC_ALL=C sort | tr '\n' ' ')
case "$needed" in
  "libc.so.6 libvelm_kernel.so.0 ") ;;
  *) echo "needs: $needed"; exit 1 ;;
esac
own=$(nm "$lib" | awk '$2 ~ /^[dDbB]$/ {print $3}' |
      grep -vxE '_DYNAMIC|_GLOBAL_OFFSET_TABLE_|__TMC_END__|__dso_handle|completed\.0|__frame_dummy_init_array_entry|__do_global_dtors_aux_fini_array_entry' || true)
[ -z "$own" ] || { echo "writable data: $own"; exit 1; }
init=$(readelf -S -W "$lib" | awk '$2 == ".init_array" {print $6}')
[ "$((16#${init:-0}))" -le 8 ] || { echo ".init_array holds more than the start-up entry"; exit 1; }
echo "exports: $exports"
