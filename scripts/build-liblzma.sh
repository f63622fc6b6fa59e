#!/usr/bin/env bash
# Builds liblzma from Debian's own xz-utils source package, static and without threads:
#   decoder  for i686 Windows, decoder-only and sized for the runtime-less stub
#   full     for i686 Windows with the LZMA1 encoder too, for the Windows build of the packer
#   fuzz     for the host, decoder-only, instrumented for libFuzzer and the sanitizers (clang)
# The result lands in DIR/install and is kept there, so a rebuild does not build it again.
#   usage: build-liblzma.sh DIR [decoder|full|fuzz]
set -euo pipefail
dir=$(mkdir -p "$1" && cd "$1" && pwd)
flavour=${2:-decoder}
decoder_only="--disable-encoders --enable-decoders=lzma1 --enable-match-finders="
size_flags="-Os -DNDEBUG -ffunction-sections -fdata-sections -fno-stack-protector"
size_flags="$size_flags -fno-asynchronous-unwind-tables -fno-unwind-tables"
case "$flavour" in
  decoder) coders=$decoder_only host=i686-w64-mingw32 cc=$host-gcc flags=$size_flags ;;
  full) coders="--enable-encoders=lzma1 --enable-decoders=lzma1 --enable-match-finders=hc3,hc4,bt2,bt3,bt4"
        host=i686-w64-mingw32 cc=$host-gcc flags=$size_flags ;;
  fuzz) coders=$decoder_only host= cc=clang-14
        flags="-O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer" ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
[ -f "$dir/install/lib/liblzma.a" ] && [ -f "$dir/install/include/lzma.h" ] && exit 0

command -v "$cc" >/dev/null || { echo "missing $cc (run scripts/setup.sh)" >&2; exit 1; }

src=$(ls -d "$dir"/source/xz-utils-*/ 2>/dev/null | head -n 1 || true)
if [ -z "$src" ]; then
  rm -rf "$dir/source" && mkdir -p "$dir/source"
  (cd "$dir/source" && apt-get source -qq xz-utils >/dev/null 2>"$dir/source/apt.log") || {
    cat "$dir/source/apt.log" >&2
    echo "apt-get source xz-utils failed: is there a deb-src entry? (run scripts/setup.sh)" >&2
    exit 1
  }
  src=$(ls -d "$dir"/source/xz-utils-*/ | head -n 1)
fi

rm -rf "$dir/work" && mkdir -p "$dir/work"
cd "$dir/work"
"$src/configure" ${host:+--host="$host"} --prefix="$dir/install" \
  --enable-static --disable-shared --disable-threads --disable-nls \
  $coders --enable-checks=crc32 \
  --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links \
  --disable-scripts --disable-doc --enable-small \
  CC="$cc" CFLAGS="$flags" >configure.log 2>&1 || { tail -n 30 configure.log >&2; exit 1; }
make -j"$(nproc)" -C src/liblzma >make.log 2>&1 || { tail -n 30 make.log >&2; exit 1; }
make -C src/liblzma install >>make.log 2>&1 || { tail -n 30 make.log >&2; exit 1; }
