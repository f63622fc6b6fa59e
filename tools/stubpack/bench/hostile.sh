#!/usr/bin/env bash
# stubpack --inspect on the hostile PE files of tests/stubpack/hostile_pe.h: for each, the file's
# size, the exit status, wall time and peak memory (max RSS), of STUBPACK and, given --before
# OLD_STUBPACK, of that one too, run alternately. Each run is held to STUBPACK_BENCH_AS bytes of
# address space (default 6 GiB) so that a reader that copies per entry stops there ("out of
# memory", exit 1) instead of taking the machine: its figure is then the cap, not its need.
#
# Reproduce (from the repository root, after scripts/build.sh):
#   tools/stubpack/bench/hostile.sh [--before OLD_STUBPACK] [STUBPACK]
# STUBPACK defaults to the release build, build/host/tools/stubpack/release/stubpack; the files
# come from build/host/tools/stubpack/tests/stubpack_hostile_pe. A few seconds, a minute with
# --before an old one.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${STUB_BUILD_DIR:-$root/build}
cap=${STUBPACK_BENCH_AS:-$((6 << 30))}
before=
if [ "${1:-}" = --before ]; then
  before=$(realpath "$2")
  shift 2
fi
stubpack=$(realpath "${1:-$build/host/tools/stubpack/release/stubpack}")
maker=$build/host/tools/stubpack/tests/stubpack_hostile_pe
for tool in "$stubpack" $before "$maker" /usr/bin/time prlimit; do
  [ -x "$tool" ] || command -v "$tool" >/dev/null ||
    { echo "$(basename "$0"): $tool not found (scripts/build.sh builds it)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run WHO FILE: "status seconds MiB" of WHO --inspect FILE under the cap.
run() {
  local status=0 s kb
  /usr/bin/time -f '%e %M' -o "$work/time" prlimit --as="$cap" "$1" --inspect "$2" \
    >/dev/null 2>"$work/err" || status=$?
  read -r s kb < <(tail -n 1 "$work/time") # after "Command exited with ..." when not 0
  echo "$status $s $(awk -v k="$kb" 'BEGIN { printf "%.0f", k / 1024 }')"
}

if [ -n "$before" ]; then
  echo "| file | bytes | before: exit, s, MiB | now: exit, s, MiB |"
  echo "|---|---:|---:|---:|"
else
  echo "| file | bytes | exit | s | MiB |"
  echo "|---|---:|---:|---:|---:|"
fi
for kind in shared-data shared-name overlapping-directories long-name many-sections deep loop \
            huge-count; do
  "$maker" "$kind" "$work/$kind.exe"
  bytes=$(stat -c %s "$work/$kind.exe")
  if [ -n "$before" ]; then
    read -r bst bs bm < <(run "$before" "$work/$kind.exe")
    read -r st s m < <(run "$stubpack" "$work/$kind.exe")
    echo "| $kind | $bytes | $bst, $bs, $bm | $st, $s, $m |"
  else
    read -r st s m < <(run "$stubpack" "$work/$kind.exe")
    echo "| $kind | $bytes | $st | $s | $m |"
  fi
done
