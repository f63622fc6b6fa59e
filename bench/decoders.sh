#!/usr/bin/env bash
# liblzma's decode alone for several builds of it, side by side in one Windows process under Wine
# (bench/target/decoders.c): each build's symbols renamed with objcopy, each decoding the corpus's
# payload in turn as the stub does, with the stub's own memcpy and memset, into one buffer, its
# dictionary kept from one decode to the next. No page faults, process start-up or file writes come
# into the times, and every build sees the machine in the same moments: on this shared machine the
# steadiest comparison of liblzma builds. bench/unpack.sh measures the whole unpack. See
# bench/README.md.
#   usage: bench/decoders.sh [--rounds N] [--stripped] [LABEL...]
# A LABEL is one of bench/variants.sh's (its default variants are made when one is missing), or
# `this`, the target build's own liblzma. Default: before switch sse2 sse2-call this. --stripped
# decodes the stripped corpus of bench/lib.sh instead.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
rounds=15
stripped=
labels=()
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --stripped) stripped=stripped; shift ;;
    -*) echo "usage: $0 [--rounds N] [--stripped] [LABEL...]" >&2; exit 2 ;;
    *) labels+=("$1"); shift ;;
  esac
done
[ ${#labels[@]} -gt 0 ] || labels=(before switch sse2 sse2-call this)
target=${STUB_BUILD_DIR:-$bench_root/build}/target
variants=$bench_out/variants
for label in "${labels[@]}"; do
  if [ "$label" != this ] && [ ! -f "$variants/$label/liblzma/install/lib/liblzma.a" ]; then
    "$bench_root/bench/variants.sh" >/dev/null
    break
  fi
done
[ -f "$target/build.ninja" ] || "$bench_root/scripts/build.sh" >/dev/null
cmake --build "$target" >/dev/null
runtime=$target/CMakeFiles/stub.dir/src/platform/runtime.cpp.obj
bench_host_build stubpack
corpus=$bench_out/corpus48${stripped:+s}.exe
bench_corpus "$corpus" 48000000 $stripped
bench_payload "$corpus" "$corpus.payload"

out=$bench_out/decoders
mkdir -p "$out"
objects=() list=""
for i in "${!labels[@]}"; do
  label=${labels[$i]}
  if [ "$label" = this ]; then
    install=$target/deps/liblzma_target/install info=$install/build-info
  else
    install=$variants/$label/liblzma/install info=$variants/$label/deps/liblzma_target/install/build-info
  fi
  # Every symbol the build defines gets the prefix b<i>_, in its archive and in what calls it.
  i686-w64-mingw32-nm --defined-only -g "$install/lib/liblzma.a" |
    awk -v p="b${i}_" 'NF == 3 { print $3, "_" p substr($3, 2) }' | sort -u >"$out/$i.symbols"
  i686-w64-mingw32-objcopy --redefine-syms="$out/$i.symbols" "$install/lib/liblzma.a" "$out/$i.a"
  renames=$(awk '{ printf " -D%s=%s", substr($1, 2), substr($2, 2) }' "$out/$i.symbols")
  # shellcheck disable=SC2086 # the renames are a word list
  i686-w64-mingw32-gcc -O2 -c -DLZMA_API_STATIC -DDECODE="Decode$i" $renames -I "$install/include" \
    "$bench_root/bench/target/decoder_variant.c" -o "$out/$i.o"
  objects+=("$out/$i.o" "$out/$i.a")
  list="$list X(\"$label\", Decode$i)"
  echo "decoders: $label: CFLAGS $(sed -n 's/^cflags=//p' "$info")"
done
i686-w64-mingw32-gcc -O2 -DDECODERS="$list" "$bench_root/bench/target/decoders.c" "${objects[@]}" \
  "$runtime" -o "$out/decoders.exe"

export WINEPREFIX=$out/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
windows() { echo "Z:${1//\//\\}"; }
echo "decoders: ${corpus##*/}, payload $(stat -c %s "$corpus.payload") B; $rounds rounds; load average $(cut -d' ' -f1-3 /proc/loadavg)"
wine "$out/decoders.exe" "$(windows "$corpus.payload")" "$(windows "$corpus")" "$rounds"
