#!/usr/bin/env bash
# Compares stubpack's payload size with xz's and the LZMA SDK's best .lzma settings.
#
# Inputs, all from Wine's 32-bit PE files (/usr/lib/i386-linux-gnu/wine/i386-windows):
#   - corpus: bench/lib.sh's, the one bench/unpack.sh unpacks (rundll32.exe, then Wine's other
#     programs and DLLs in name order: one stream, as a setup's single payload would be), cut at
#     STUBPACK_BENCH_CORPUS_BYTES (default 48,000,000, the same as bench/'s);
#   - a few setup-sized programs and libraries, each on its own.
# Columns: the payload resource stubpack writes (13-byte header included) with its default
# lc/lp/pb choice and with lzma's default (3,0,2); `xz --format=lzma -9e`; `lzma_alone e -a1 -d24
# -fb273`. Each .lzma file has the same 13-byte header, so the sizes compare directly. Time and
# memory, and the full search: packing.sh.
#
# Reproduce (from the repository root):
#   tools/stubpack/bench/compression.sh
# It builds stubpack in bench/lib.sh's release build unless a stubpack is given as $1, and takes a
# few minutes on 16 cores; scratch files go to a temporary folder that is removed.
set -euo pipefail
. "$(dirname "$0")/../../../bench/lib.sh"

stubpack=${1:-}
if [ -z "$stubpack" ]; then
  bench_host_build stubpack
  stubpack=$bench_out/host/tools/stubpack/stubpack
fi
pe_dir=${STUBPACK_BENCH_PE_DIR:-/usr/lib/i386-linux-gnu/wine/i386-windows}
corpus_bytes=${STUBPACK_BENCH_CORPUS_BYTES:-48000000}
singles=(hostname.exe regedit.exe winecfg.exe cmd.exe user32.dll)

for tool in "$stubpack" xz lzma_alone; do
  command -v "$tool" >/dev/null || { echo "compression.sh: $tool not found" >&2; exit 1; }
done
[ -d "$pe_dir" ] || { echo "compression.sh: no $pe_dir (install wine32)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

corpus=$work/corpus.exe
bench_corpus "$corpus" "$corpus_bytes"

size() { stat -c %s "$1"; }
pct() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f%%", 100 * a / b }'; }
props() { # lc,lp,pb from the properties byte
  local b
  b=$(od -An -tu1 -N1 "$1" | tr -d ' ')
  echo "$((b % 9)),$((b % 45 / 9)),$((b / 45))"
}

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
row "corpus ($corpus_bytes bytes)" "$corpus"
for name in "${singles[@]}"; do
  [ -f "$pe_dir/$name" ] && row "$name" "$pe_dir/$name"
done
