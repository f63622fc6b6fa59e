#!/usr/bin/env bash
# Packing on two cores: wall time, peak memory (max RSS) and payload size of stubpack's default
# (lc/lp/pb chosen on a sample, one full encode) against `xz --format=lzma -9e` and against
# `stubpack --full-search` (all six settings encoded in full), on the inputs of lib.sh (those of
# compression.sh: the corpus, and a few setup-sized programs and libraries each on its own).
# `--encode-only` writes the payload alone; `pack` is the whole setup (the payload checked against
# the wizard, as stubpack does before a setup carries it, and placed in the target build's
# template). Given --before OLD_STUBPACK, the same for that stubpack, run in the same rounds as
# this one, and whether the two give the same bytes.
# xz runs twice a round: as installed, and with glibc's malloc asked for transparent huge pages
# (GLIBC_TUNABLES=glibc.malloc.hugetlb=1), what stubpack asks for its encoder's tables; the
# second shows how much of a ratio to xz is the huge pages and how much the rest.
# Every run is pinned to the same cores with taskset. A round runs each program once, in turn,
# the order reversed every other round, STUBPACK_BENCH_REPEAT rounds (the machine is shared:
# compare the ratios). Each ratio is given twice: best time over best time, and the median over
# the rounds of the ratio within a round (paired). The full search runs once. The load average
# is read before each input's first round and after its last. Sizes are of whole .lzma files:
# xz's and stubpack's carry the same 13-byte header.
#
# Reproduce (from the repository root):
#   tools/stubpack/bench/packing.sh [--before OLD_STUBPACK] [STUBPACK]
# It builds stubpack in bench/lib.sh's release build unless one is given, and the target build's
# template if it is missing; about fifteen minutes, twice that with --before. Knobs:
# STUBPACK_BENCH_CORES (default 0,1), STUBPACK_BENCH_REPEAT (default 3),
# STUBPACK_BENCH_CORPUS_BYTES (default 48000000), STUBPACK_BENCH_SINGLES (the single programs
# measured, default lib.sh's), STUBPACK_BENCH_FULL=0 (no full search).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cores=${STUBPACK_BENCH_CORES:-0,1}
repeat=${STUBPACK_BENCH_REPEAT:-3}
full_search=${STUBPACK_BENCH_FULL:-1}
[ -z "${STUBPACK_BENCH_SINGLES+set}" ] || read -r -a singles <<<"$STUBPACK_BENCH_SINGLES"
before=
if [ "${1:-}" = --before ]; then
  before=$(realpath "$2")
  shift 2
fi
packer_bench_setup "${1:-}" xz taskset /usr/bin/time
template=${STUB_BUILD_DIR:-$bench_root/build}/target/stub.exe
[ -f "$template" ] || "$bench_root/scripts/build.sh" >/dev/null

# run NAME ROUND OUT CMD...: one run pinned to the cores; keeps its time for the round and NAME's
# largest RSS.
declare -A secs rss
run() {
  local name=$1 round=$2 out=$3 s kb
  shift 3
  /usr/bin/time -f '%e %M' -o "$work/time" taskset -c "$cores" "$@" >"$out"
  read -r s kb <"$work/time"
  secs[$name,$round]=$s
  [ "${rss[$name]:-0}" -ge "$kb" ] || rss[$name]=$kb
}
best() { # NAME: the least of its times
  local i b=
  for ((i = 0; i < repeat; i++)); do
    if [ -z "$b" ] || awk -v a="${secs[$1,$i]}" -v b="$b" 'BEGIN { exit !(a < b) }'; then b=${secs[$1,$i]}; fi
  done
  echo "$b"
}
# ratios NAME REF: best over best, and the median of the rounds' own ratios ("1.02x / 1.01x").
ratios() {
  local i r=()
  for ((i = 0; i < repeat; i++)); do r+=("$(awk -v a="${secs[$1,$i]}" -v b="${secs[$2,$i]}" 'BEGIN { print a / b }')"); done
  printf '%s / %s' "$(ratio "$(best "$1")" "$(best "$2")")" \
    "$(printf '%s\n' "${r[@]}" | sort -g | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2fx", m }')"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }
delta() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.3f%%", 100 * (a - b) / b }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
same() { if cmp -s "$1" "$2"; then echo same; else echo DIFFERENT; fi; }
load() { cut -d' ' -f1 /proc/loadavg; }

# One run of NAME in round R on IN: xz, xz with huge pages, WHO's default payload, WHO's setup.
one() {
  local name=$1 r=$2 in=$3
  case $name in
    xz) run xz "$r" "$work/xz.lzma" xz --format=lzma -9e -k -c "$in" ;;
    xz-huge) run xz-huge "$r" "$work/xz-huge.lzma" env GLIBC_TUNABLES=glibc.malloc.hugetlb=1 xz --format=lzma -9e -k -c "$in" ;;
    *-pack) run "$name" "$r" /dev/null "${packer[${name%-pack}]}" "$in" -o "$work/${name%-pack}.exe" \
      --stub "$template" -q --allow-any-payload ;;
    *) run "$name" "$r" /dev/null "${packer[$name]}" --encode-only "$in" -o "$work/$name.lzma" -q ;;
  esac
}
declare -A packer=([default]=$stubpack)
names=(xz xz-huge default default-pack)
if [ -n "$before" ]; then
  packer[before]=$before
  names+=(before before-pack)
fi

rows=() before_rows=()
row() { # name file
  local name=$1 in=$2 n r k x d f load0 order
  secs=() rss=()
  n=$(size "$in")
  load0=$(load)
  for ((r = 0; r < repeat; r++)); do
    order=("${names[@]}")
    if ((r % 2)); then for ((k = 0; k < ${#names[@]}; k++)); do order[k]=${names[${#names[@]} - 1 - k]}; done; fi
    for k in "${order[@]}"; do one "$k" "$r" "$in"; done
  done
  cmp -s "$work/xz.lzma" "$work/xz-huge.lzma" || { echo "packing.sh: xz wrote other bytes with huge pages" >&2; exit 1; }
  local full_s=- full_r=- full_m=- full_b=- full_p=- full_d=-
  if [ "$full_search" = 1 ]; then
    run full 0 /dev/null "$stubpack" --encode-only "$in" -o "$work/full.lzma" -q --full-search
    f=$(size "$work/full.lzma")
    full_s=${secs[full,0]}; full_r=$(ratio "$full_s" "$(best xz)"); full_m=$(mib "${rss[full]}")
    full_b=$f; full_p=$(props "$work/full.lzma"); full_d=$(delta "$(size "$work/default.lzma")" "$f")
  fi
  x=$(size "$work/xz.lzma"); d=$(size "$work/default.lzma")
  rows+=("$(printf '| %s | %d | %s - %s | %s / %s / %s / %s | %s | %s | %s | %s | %s / %s / %s / %s | %s / %s | %d | %d [%s] | %s [%s] | %s | %s |' \
    "$name" "$n" "$load0" "$(load)" \
    "$(best xz)" "$(best default)" "$(best default-pack)" "$full_s" \
    "$(ratios default xz)" "$(ratios default-pack xz)" "$full_r" "$(ratios default-pack xz-huge)" \
    "$(mib "${rss[xz]}")" "$(mib "${rss[default]}")" "$(mib "${rss[default-pack]}")" "$full_m" \
    "$(ratio "${rss[default]}" "${rss[xz]}")" "$(ratio "${rss[default-pack]}" "${rss[xz]}")" \
    "$x" "$d" "$(props "$work/default.lzma")" "$full_b" "$full_p" \
    "$(delta "$d" "$x")" "$full_d")")
  [ -n "$before" ] || return 0
  before_rows+=("$(printf '| %s | %s | %s | %s | %s | %s | %s | %s / %s | %s / %s | %s / %s | %s | %s |' \
    "$name" \
    "$(ratios before xz)" "$(ratios default xz)" "$(ratios before-pack xz)" "$(ratios default-pack xz)" \
    "$(ratios default before)" "$(ratios default-pack before-pack)" \
    "$(mib "${rss[before]}")" "$(mib "${rss[default]}")" \
    "$(mib "${rss[before-pack]}")" "$(mib "${rss[default-pack]}")" \
    "$(size "$work/before.lzma")" "$d" \
    "$(same "$work/before.lzma" "$work/default.lzma")" "$(same "$work/before.exe" "$work/default.exe")")")
}

echo "Wine: $(dpkg-query -W -f='${Version}' wine 2>/dev/null || echo unknown); $(xz --version | head -n1);" \
  "cores $cores; $repeat rounds (full search: 1 run)"
each_input row
echo
echo "Ratios are best over best / median of the paired rounds' ratios."
echo
echo "| input | bytes | load average | seconds (best): xz / default / pack / full | default vs xz | pack vs xz | full vs xz | pack vs xz with huge pages | MiB: xz / default / pack / full | default, pack vs xz | xz -9e bytes | default bytes [lc,lp,pb] | full search bytes [lc,lp,pb] | default vs xz | default vs full |"
echo "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
printf '%s\n' "${rows[@]}"
[ -n "$before" ] || exit 0
echo
echo "Before ($before) and after ($stubpack), in the same rounds:"
echo
echo "| input | default vs xz, before | default vs xz, after | pack vs xz, before | pack vs xz, after | default, after vs before | pack, after vs before | default MiB: before / after | pack MiB: before / after | bytes: before / after | payload | setup |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|"
printf '%s\n' "${before_rows[@]}"
