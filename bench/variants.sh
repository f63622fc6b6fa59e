#!/usr/bin/env bash
# The stub and decode_alone.exe (bench/target) of this tree's target build, linked again with
# liblzma built with other flags, for bench/unpack.sh to set side by side. A benchmark tool, not
# part of the build; see bench/README.md.
#   usage: bench/variants.sh [LABEL='CFLAGS']...
# Each lands in build/bench/variants/LABEL/: stub.exe, decode_alone.exe and
# deps/liblzma_target/install/build-info (which bench/unpack.sh reads). liblzma is built from the
# source and with the configure options of the target build's own (the same release), and kept
# while its flags stay the same. Without arguments, the variants of the range decoder's and the
# match copy's measurements:
#   before      the decoder's flags before the branchless range decoder and the inline copies
#   switch      before, with the branchless range decoder (LZMA_RANGE_DECODER_CONFIG=0x0F)
#   sse2        switch, with SSE2 (-msse2): liblzma then copies matches 16 bytes at a time inline.
#               A witness only: the stub must run without SSE2
#   sse2-call   sse2, but matches copied by a call to memcpy as without SSE2
#               (LZMA_LZ_DECODER_CONFIG=1)
# The tree's own build (build/target) is the last of the row: switch, with the copies inline
# without SSE2.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
target=${STUB_BUILD_DIR:-$bench_root/build}/target
before="-O2 -DNDEBUG -ffunction-sections -fdata-sections -fno-stack-protector"
before="$before -fno-asynchronous-unwind-tables -fno-unwind-tables"
variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(
  "before=$before"
  "switch=$before -DLZMA_RANGE_DECODER_CONFIG=0x0F"
  "sse2=$before -DLZMA_RANGE_DECODER_CONFIG=0x0F -msse2"
  "sse2-call=$before -DLZMA_RANGE_DECODER_CONFIG=0x0F -msse2 -DLZMA_LZ_DECODER_CONFIG=1")

if [ -f "$target/build.ninja" ]; then
  cmake --build "$target" >/dev/null
else
  "$bench_root/scripts/build.sh" >/dev/null
fi
info=$target/deps/liblzma_target/install/build-info
src=$(ls -d "$target"/deps/liblzma_target/source/xz-utils-*/ | head -n 1)
configure=$(sed -n 's/^configure=//p' "$info")
release=$(sed -n 's/^release=//p' "$info")

# relink TARGET OUT LIB: the target build's link of TARGET, with LIB for its liblzma, into OUT.
relink() {
  local cmd
  cmd=$(cd "$target" && ninja -t commands "$1" | tail -n 1)
  cmd=${cmd//deps\/liblzma_target\/install\/lib\/liblzma.a/$3}
  cmd=$(sed -e "s| -o [^ ]*$(basename "$1") | -o $2 |" -e 's| -Wl,-Map,[^ ]*||' \
            -e 's| -Wl,--out-implib,[^ ]*||' <<<"$cmd")
  (cd "$target" && eval "$cmd")
}

for variant in "${variants[@]}"; do
  label=${variant%%=*} flags=${variant#*=}
  dir=$bench_out/variants/$label
  lib=$dir/liblzma/install/lib/liblzma.a
  if [ ! -f "$lib" ] || [ "$(cat "$dir/liblzma/flags" 2>/dev/null)" != "$flags" ]; then
    echo "variants: $label: liblzma $release, CFLAGS $flags"
    rm -rf "$dir/liblzma" && mkdir -p "$dir/liblzma/work"
    # shellcheck disable=SC2086 # the option list is a word list
    (cd "$dir/liblzma/work" &&
     "$src/configure" --host=i686-w64-mingw32 --prefix="$dir/liblzma/install" $configure \
       CC=i686-w64-mingw32-gcc CFLAGS="$flags" >configure.log 2>&1 &&
     make -j8 -C src/liblzma >make.log 2>&1 && make -C src/liblzma install >>make.log 2>&1) ||
      { tail -n 30 "$dir/liblzma/work/make.log" "$dir/liblzma/work/configure.log" >&2; exit 1; }
    echo "$flags" >"$dir/liblzma/flags"
  fi
  relink stub.exe "$dir/stub.exe" "$lib"
  relink bench/target/decode_alone.exe "$dir/decode_alone.exe" "$lib"
  mkdir -p "$dir/deps/liblzma_target/install"
  printf 'release=%s\ncflags=%s\n' "$release" "$flags" >"$dir/deps/liblzma_target/install/build-info"
  echo "variants: $label: $dir/stub.exe, $(stat -c %s "$dir/stub.exe") B"
done
