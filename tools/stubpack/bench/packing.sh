#!/usr/bin/env bash
# Packing on two cores: wall time, peak memory (max RSS) and payload size of stubpack's default
# (lc/lp/pb chosen on a sample, one full encode) against `xz --format=lzma -9e` and against
# `stubpack --full-search` (all six settings encoded in full), on the inputs of lib.sh (those of
# compression.sh: the corpus, and a few setup-sized programs and libraries each on its own).
# `--encode-only` writes the payload alone; `pack` is the whole setup (the payload checked against
# the wizard, as stubpack does before a setup carries it, and placed in the target build's
# template). Given --before OLD_STUBPACK, the same for that stubpack, run alternately with this
# one, and whether the two give the same bytes.
# Every run is pinned to the same cores with taskset. xz and the default alternate, best of
# STUBPACK_BENCH_REPEAT runs each (the machine is shared: compare the ratios); the full search runs
# once. Sizes are of whole .lzma files: xz's and stubpack's carry the same 13-byte header.
#
# Reproduce (from the repository root):
#   tools/stubpack/bench/packing.sh [--before OLD_STUBPACK] [STUBPACK]
# It builds stubpack in bench/lib.sh's release build unless one is given, and the target build's
# template if it is missing; about ten minutes, twice that with --before. Knobs:
# STUBPACK_BENCH_CORES (default 0,1), STUBPACK_BENCH_REPEAT (default 3),
# STUBPACK_BENCH_CORPUS_BYTES (default 48000000).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cores=${STUBPACK_BENCH_CORES:-0,1}
repeat=${STUBPACK_BENCH_REPEAT:-3}
before=
if [ "${1:-}" = --before ]; then
  before=$(realpath "$2")
  shift 2
fi
packer_bench_setup "${1:-}" xz taskset /usr/bin/time
template=${STUB_BUILD_DIR:-$bench_root/build}/target/stub.exe
[ -f "$template" ] || "$bench_root/scripts/build.sh" >/dev/null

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
same() { if cmp -s "$1" "$2"; then echo same; else echo DIFFERENT; fi; }

# encode WHO IN: WHO's default payload; pack WHO IN: WHO's setup from IN.
encode() { run "$1" /dev/null "${packer[$1]}" --encode-only "$2" -o "$work/$1.lzma" -q; }
pack() { run "$1-pack" /dev/null "${packer[$1]}" "$2" -o "$work/$1.exe" --stub "$template" -q --allow-any-payload; }
declare -A packer=([default]=$stubpack)
[ -z "$before" ] || packer[before]=$before

rows=() before_rows=()
row() { # name file
  local name=$1 in=$2 n i x d f
  best=() rss=()
  n=$(size "$in")
  for ((i = 0; i < repeat; i++)); do
    run xz "$work/xz.lzma" xz --format=lzma -9e -k -c "$in"
    encode default "$in"
    pack default "$in"
    if [ -n "$before" ]; then
      encode before "$in"
      pack before "$in"
    fi
  done
  run full /dev/null "$stubpack" --encode-only "$in" -o "$work/full.lzma" -q --full-search
  x=$(size "$work/xz.lzma"); d=$(size "$work/default.lzma"); f=$(size "$work/full.lzma")
  rows+=("$(printf '| %s | %d | %s / %s / %s / %s | %s / %s / %s | %s / %s / %s / %s | %s / %s / %s | %d | %d [%s] | %d [%s] | %s | %s |' \
    "$name" "$n" \
    "${best[xz]}" "${best[default]}" "${best[default-pack]}" "${best[full]}" \
    "$(ratio "${best[default]}" "${best[xz]}")" "$(ratio "${best[default-pack]}" "${best[xz]}")" \
    "$(ratio "${best[full]}" "${best[xz]}")" \
    "$(mib "${rss[xz]}")" "$(mib "${rss[default]}")" "$(mib "${rss[default-pack]}")" "$(mib "${rss[full]}")" \
    "$(ratio "${rss[default]}" "${rss[xz]}")" "$(ratio "${rss[default-pack]}" "${rss[xz]}")" \
    "$(ratio "${rss[full]}" "${rss[xz]}")" \
    "$x" "$d" "$(props "$work/default.lzma")" "$f" "$(props "$work/full.lzma")" \
    "$(delta "$d" "$x")" "$(delta "$d" "$f")")")
  [ -n "$before" ] || return 0
  before_rows+=("$(printf '| %s | %s / %s | %s / %s | %s / %s | %s / %s | %s / %s | %s / %s | %s / %s | %s | %s |' \
    "$name" \
    "${best[before]}" "${best[default]}" "$(ratio "${best[before]}" "${best[xz]}")" "$(ratio "${best[default]}" "${best[xz]}")" \
    "${best[before-pack]}" "${best[default-pack]}" \
    "$(ratio "${best[before-pack]}" "${best[xz]}")" "$(ratio "${best[default-pack]}" "${best[xz]}")" \
    "$(mib "${rss[before]}")" "$(mib "${rss[default]}")" \
    "$(mib "${rss[before-pack]}")" "$(mib "${rss[default-pack]}")" \
    "$(size "$work/before.lzma")" "$d" \
    "$(same "$work/before.lzma" "$work/default.lzma")" "$(same "$work/before.exe" "$work/default.exe")")")
}

echo "Wine: $(dpkg-query -W -f='${Version}' wine 2>/dev/null || echo unknown); $(xz --version | head -n1);" \
  "cores $cores; best of $repeat (full search: 1 run); load average $(cut -d' ' -f1-3 /proc/loadavg)"
each_input row
echo
echo "| input | bytes | seconds: xz / default / pack / full | default, pack, full vs xz | MiB: xz / default / pack / full | default, pack, full vs xz | xz -9e bytes | default bytes [lc,lp,pb] | full search bytes [lc,lp,pb] | default vs xz | default vs full |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
printf '%s\n' "${rows[@]}"
[ -n "$before" ] || exit 0
echo
echo "Before ($before) and after ($stubpack):"
echo
echo "| input | default seconds: before / after | vs xz | pack seconds: before / after | vs xz | default MiB: before / after | pack MiB: before / after | bytes: before / after | payload | setup |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---|---|"
printf '%s\n' "${before_rows[@]}"
