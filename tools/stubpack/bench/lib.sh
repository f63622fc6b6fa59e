# Shared by compression.sh and packing.sh (sourced, not run), over bench/lib.sh: the stubpack they
# measure, the inputs they both measure it on, and reading a payload back.
. "$(dirname "${BASH_SOURCE[0]}")/../../../bench/lib.sh"

# The inputs: bench/lib.sh's corpus, the one bench/unpack.sh unpacks (rundll32.exe, then Wine's
# other programs and DLLs in name order: one stream, as a setup's single payload would be), cut at
# STUBPACK_BENCH_CORPUS_BYTES (default 48,000,000, the same as bench/'s); and a few setup-sized
# programs and libraries of Wine's, each on its own.
corpus_bytes=${STUBPACK_BENCH_CORPUS_BYTES:-48000000}
singles=(hostname.exe regedit.exe winecfg.exe cmd.exe user32.dll)

# packer_bench_setup STUBPACK TOOL...: sets stubpack (STUBPACK, or if empty the one of bench/lib.sh's
# release build), checks that it and each TOOL are there, and writes the corpus to $corpus in a
# scratch folder, $work, that is removed on exit.
packer_bench_setup() {
  local tool
  stubpack=$1
  shift
  if [ -z "$stubpack" ]; then
    bench_host_build stubpack
    stubpack=$bench_out/host/tools/stubpack/stubpack
  fi
  for tool in "$stubpack" "$@"; do
    command -v "$tool" >/dev/null ||
      { echo "$(basename "$0"): $tool not found (scripts/setup.sh installs it)" >&2; exit 1; }
  done
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  corpus=$work/corpus.exe
  bench_corpus "$corpus" "$corpus_bytes"
}

# each_input ROW: ROW NAME FILE for the corpus, then for each program of $singles that Wine has.
each_input() {
  local name
  "$1" "corpus ($corpus_bytes bytes)" "$corpus"
  for name in "${singles[@]}"; do
    if [ -f "$wine_windows_dir/$name" ]; then "$1" "$name" "$wine_windows_dir/$name"; fi
  done
}

size() { stat -c %s "$1"; }
props() { # lc,lp,pb from a payload's properties byte
  local b
  b=$(od -An -tu1 -N1 "$1" | tr -d ' ')
  echo "$((b % 9)),$((b % 45 / 9)),$((b / 45))"
}
