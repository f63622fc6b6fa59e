#!/usr/bin/env bash
# How close stubpack's default lc/lp/pb choice (trials on a sample) comes to the full search (the
# six settings encoded in full), and how often it comes out larger than (3,0,2), xz -9e's setting,
# would: over every Wine i386 PE file of 4 KiB or more, as shipped (most carry debug sections)
# and stripped (code, data and resources only, as a setup wizard ships).
#   usage: tools/stubpack/bench/choice.sh
# Builds stubpack_choice_eval in bench/lib.sh's release build. Sizes only, so the figures do
# not depend on the machine; with all cores busy (STUBPACK_BENCH_THREADS, default nproc) it takes
# about ten minutes on 15 cores.
set -euo pipefail
. "$(dirname "$0")/../../../bench/lib.sh"

pe_dir=${STUBPACK_BENCH_PE_DIR:-$wine_windows_dir}
threads=${STUBPACK_BENCH_THREADS:-$(nproc)}
[ -d "$pe_dir" ] || { echo "choice.sh: no $pe_dir (install wine32)" >&2; exit 1; }
command -v i686-w64-mingw32-strip >/dev/null || { echo "choice.sh: i686-w64-mingw32-strip not found" >&2; exit 1; }

bench_host_build stubpack_choice_eval
eval_tool=$bench_out/host/tools/stubpack/bench/stubpack_choice_eval

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/stripped"
# Largest first, so that the last file to finish is a small one.
mapfile -t shipped < <(find "$pe_dir" -maxdepth 1 -type f -size +4k -printf '%s %p\n' | sort -rn | cut -d' ' -f2-)
stripped=()
for f in "${shipped[@]}"; do
  out=$work/stripped/$(basename "$f")
  i686-w64-mingw32-strip -o "$out" "$f" 2>/dev/null && [ "$(stat -c %s "$out")" -gt 4096 ] && stripped+=("$out")
done

echo "Wine: $(dpkg-query -W -f='${Version}' wine 2>/dev/null || echo unknown); liblzma as linked by stubpack"
for set in shipped stripped; do
  declare -n files=$set
  echo
  echo "## $set (${#files[@]} files)"
  "$eval_tool" "$threads" "${files[@]}" >"$work/$set.tsv"
  sed -n '/^$/,$p' "$work/$set.tsv"
done
