#!/usr/bin/env bash
# Compares stubpack's payload size with xz's and the LZMA SDK's best .lzma settings, on the
# inputs of lib.sh (the corpus, and a few setup-sized programs and libraries each on its own).
# Columns: the payload resource stubpack writes (13-byte header included) with its default
# lc/lp/pb choice and with lzma's default (3,0,2); `xz --format=lzma -9e`; `lzma_alone e -a1 -d24
# -fb273`. Each .lzma file has the same 13-byte header, so the sizes compare directly. Time and
# memory, and the full search: packing.sh.
#
# Reproduce (from the repository root):
#   tools/stubpack/bench/compression.sh
# It builds stubpack in bench/lib.sh's release build unless a stubpack is given as $1, and takes a
# few minutes on 16 cores; scratch files go to a temporary folder that is removed. Knob:
# STUBPACK_BENCH_CORPUS_BYTES (default 48000000).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
packer_bench_setup "${1:-}" xz lzma_alone

pct() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f%%", 100 * a / b }'; }

row() { # name file
  local name=$1 in=$2 n a f x s
  n=$(size "$in")
  "$stubpack" --encode-only "$in" -o "$work/default.lzma" -q
  "$stubpack" --encode-only "$in" -o "$work/fixed.lzma" -q --lc 3 --lp 0 --pb 2
  xz --format=lzma -9e -k -c "$in" >"$work/xz.lzma"
  lzma_alone e -a1 -d24 -fb273 "$in" "$work/sdk.lzma" >/dev/null 2>&1
  a=$(size "$work/default.lzma"); f=$(size "$work/fixed.lzma")
  x=$(size "$work/xz.lzma"); s=$(size "$work/sdk.lzma")
  printf '| %s | %d | %d (%s) %s | %d (%s) | %d (%s) | %d (%s) | %+.2f%% |\n' "$name" "$n" \
    "$a" "$(pct "$a" "$n")" "[$(props "$work/default.lzma")]" "$f" "$(pct "$f" "$n")" \
    "$x" "$(pct "$x" "$n")" "$s" "$(pct "$s" "$n")" \
    "$(awk -v a="$a" -v x="$x" 'BEGIN { print 100 * (a - x) / x }')"
}

echo "Wine: $(dpkg-query -W -f='${Version}' wine 2>/dev/null || echo unknown); xz: $(xz --version | head -n1); corpus: $(size "$corpus") bytes"
echo
echo "| input | bytes | stubpack default [lc,lp,pb] | stubpack 3,0,2 | xz --format=lzma -9e | lzma_alone -a1 -d24 -fb273 | default vs xz |"
echo "|---|---:|---:|---:|---:|---:|---:|"
each_input row
