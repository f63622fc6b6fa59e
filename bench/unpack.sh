#!/usr/bin/env bash
# The whole unpack of the real stub under Wine (progress window, decode, write, clean-up), next to
# 7zz and xz decoding the same stream natively into a file. A benchmark, not a test; see
# bench/README.md for the figures.
#   usage: bench/unpack.sh [--rounds N] [--steps N] [--stripped] [--stub [LABEL=]TEMPLATE.exe]...
# Default template: build/target/stub.exe, built first. Several --stub compare templates side by
# side in one run (LABEL defaults to the file name); bench/variants.sh makes some. A template with
# a decode_alone.exe beside it (bench/variants.sh puts one there; the target build's is in
# bench/target) has that run too. The corpus is the 48 MB one of bench/lib.sh, or with --stripped
# the same programs stripped; each template's tiny setup, for the start-up, carries the corpus's
# first program alone. 7zz comes from Debian's 7zip package, installed here when missing (as root).
# Where makensis is installed, an NSIS installer that unpacks and runs the same program
# (bench/nsis/unpack.nsi) runs beside them. --steps N (default 5) runs each template's two setups N
# more times under Wine's relay trace of the run's calls and prints the run step by step.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
stubs=()
rounds=5
steps=5
stripped=
while [ $# -gt 0 ]; do
  case "$1" in
    --stub) stubs+=("$2"); shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --steps) steps=$2; shift 2 ;;
    --stripped) stripped=stripped; shift ;;
    *) echo "usage: $0 [--rounds N] [--steps N] [--stripped] [--stub [LABEL=]TEMPLATE.exe]..." >&2; exit 2 ;;
  esac
done

if ! command -v 7zz >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "bench: needs 7zz from Debian's 7zip package: apt-get install 7zip (as root)" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends 7zip >/dev/null
fi

# The target build gives the default template and the Wine harness programs.
target=${STUB_BUILD_DIR:-$bench_root/build}/target
if [ -f "$target/build.ninja" ]; then
  cmake --build "$target" >/dev/null
else
  "$bench_root/scripts/build.sh" >/dev/null
fi
[ ${#stubs[@]} -gt 0 ] || stubs=("stub=$target/stub.exe")
bench_host_build stubpack

out=$bench_out/unpack${stripped:+-stripped}
mkdir -p "$out"
corpus=$bench_out/corpus48${stripped:+s}.exe
bench_corpus "$corpus" 48000000 $stripped
bench_payload "$corpus" "$corpus.payload"
what="Wine's rundll32.exe, then its other i386 programs and DLLs${stripped:+, each stripped}"
if [ -n "$stripped" ]; then
  i686-w64-mingw32-strip -o "$out/rundll32.exe" "$wine_windows_dir/rundll32.exe"
else
  cp -p "$wine_windows_dir/rundll32.exe" "$out/rundll32.exe"
fi
bench_payload "$out/rundll32.exe" "$out/rundll32.exe.payload"
stubpack=$bench_out/host/tools/stubpack/stubpack
args=()
for stub in "${stubs[@]}"; do
  case "$stub" in *=*) label=${stub%%=*} template=${stub#*=} ;; *) label=$(basename "$stub" .exe) template=$stub ;; esac
  template=$(realpath "$template")
  # A template from a target build names its liblzma in that build's build-info.
  info=$(dirname "$template")/deps/liblzma_target/install/build-info
  liblzma="not known"
  [ -f "$info" ] && liblzma="xz-utils $(sed -n 's/^release=//p' "$info"), CFLAGS $(sed -n 's/^cflags=//p' "$info")"
  mkdir -p "$out/$label"
  "$stubpack" -q --resource "$corpus.payload" -o "$out/$label/UnpackBench.exe" --stub "$template"
  "$stubpack" -q --resource "$out/rundll32.exe.payload" -o "$out/$label/UnpackTiny.exe" --stub "$template"
  alone=$(dirname "$template")/decode_alone.exe
  if [ "$template" = "$(realpath "$target/stub.exe")" ]; then
    args+=(--own "$label")
    alone=$target/bench/target/decode_alone.exe
  fi
  [ -f "$alone" ] || alone=
  args+=(--label "$label" --setup "$out/$label/UnpackBench.exe" --tiny "$out/$label/UnpackTiny.exe"
         --template "$template" --liblzma "$liblzma" --decode-alone "$alone")
done

# The NSIS installer of the same program, where Debian's nsis is installed: made once per corpus.
nsis=()
if command -v makensis >/dev/null; then
  for which in big tiny; do
    program=$corpus; [ $which = tiny ] && program=$out/rundll32.exe
    installer=$out/nsis-$which.exe
    if [ ! -f "$installer" ] || [ "$program" -nt "$installer" ] || [ "$bench_root/bench/nsis/unpack.nsi" -nt "$installer" ]; then
      makensis -V1 -DPAYLOAD="$program" -DOUTFILE="$installer" "$bench_root/bench/nsis/unpack.nsi"
    fi
    nsis+=(--nsis-$which "$installer")
  done
else
  echo "bench: makensis (Debian's nsis) is not installed: no NSIS row" >&2
fi

python3 "$bench_root/bench/unpack.py" "${nsis[@]}" --payload "$corpus.payload" --corpus "$corpus" --what "$what" \
  --programs "$target/tests/wine/programs" --rounds "$rounds" --steps "$steps" --work "$out" \
  --tiny-program "$out/rundll32.exe" "${args[@]}"
