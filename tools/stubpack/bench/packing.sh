#!/usr/bin/env bash
# Packing on two cores: wall time, peak memory (max RSS) and payload size of stubpack's default
# (lc/lp/pb chosen on a sample, one full encode) against `xz --format=lzma -9e` and against
# `stubpack --full-search` (all six settings encoded in full), on the inputs of lib.sh (those of
# compression.sh: the corpus, and a few setup-sized programs and libraries each on its own).
# Every run is pinned to the same cores with taskset. xz and the default alternate, best of
# STUBPACK_BENCH_REPEAT runs each (the machine is shared: compare the ratios); the full search runs
# once. Sizes are of whole .lzma files: xz's and stubpack's carry the same 13-byte header.
#
# Reproduce (from the repository root):
#   tools/stubpack/bench/packing.sh
# It builds stubpack in bench/lib.sh's release build unless a stubpack is given as $1, and
# takes about ten minutes. Knobs: STUBPACK_BENCH_CORES (default 0,1), STUBPACK_BENCH_REPEAT
# (default 3), STUBPACK_BENCH_CORPUS_BYTES (default 48000000).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cores=${STUBPACK_BENCH_CORES:-0,1}
repeat=${STUBPACK_BENCH_REPEAT:-3}
packer_bench_setup "${1:-}" xz taskset /usr/bin/time

# run NAME OUT CMD...: one run pinned to the cores; keeps NAME's best time and its largest RSS.
declare -A best rss
run() {
  local name=$1 out=$2 s kb
  shift 2
  /usr/bin/time -f '%e %M' -o "$work/time" taskset -c "$cores" "$@" >"$out"
  read -r s kb <"$work/time"
  if [ -z "${best[$name]:-}" ] || awk -v a="$s" -v b="${best[$name]}" 'BEGIN { exit !(a < b) }'; then
    best[$name]=$s
  fi
  [ "${rss[$name]:-0}" -ge "$kb" ] || rss[$name]=$kb
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }
delta() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.3f%%", 100 * (a - b) / b }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }

row() { # name file
  local name=$1 in=$2 n i x d f
  best=() rss=()
  n=$(size "$in")
  for ((i = 0; i < repeat; i++)); do
    run xz "$work/xz.lzma" xz --format=lzma -9e -k -c "$in"
    run default /dev/null "$stubpack" --encode-only "$in" -o "$work/default.lzma" -q
  done
  run full /dev/null "$stubpack" --encode-only "$in" -o "$work/full.lzma" -q --full-search
  x=$(size "$work/xz.lzma"); d=$(size "$work/default.lzma"); f=$(size "$work/full.lzma")
  printf '| %s | %d | %s / %s / %s | %s / %s | %s / %s / %s | %s / %s | %d | %d [%s] | %d [%s] | %s | %s |\n' \
    "$name" "$n" \
    "${best[xz]}" "${best[default]}" "${best[full]}" \
    "$(ratio "${best[default]}" "${best[xz]}")" "$(ratio "${best[full]}" "${best[xz]}")" \
    "$(mib "${rss[xz]}")" "$(mib "${rss[default]}")" "$(mib "${rss[full]}")" \
    "$(ratio "${rss[default]}" "${rss[xz]}")" "$(ratio "${rss[full]}" "${rss[xz]}")" \
    "$x" "$d" "$(props "$work/default.lzma")" "$f" "$(props "$work/full.lzma")" \
    "$(delta "$d" "$x")" "$(delta "$d" "$f")"
}

echo "Wine: $(dpkg-query -W -f='${Version}' wine 2>/dev/null || echo unknown); $(xz --version | head -n1);" \
  "cores $cores; best of $repeat (full search: 1 run)"
echo
echo "| input | bytes | seconds: xz / default / full | default, full vs xz | MiB: xz / default / full | default, full vs xz | xz -9e bytes | default bytes [lc,lp,pb] | full search bytes [lc,lp,pb] | default vs xz | default vs full |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
each_input row
