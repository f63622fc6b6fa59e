#!/usr/bin/env bash
# Builds liblzma for i686 Windows from Debian's own xz-utils source package, static and without
# threads: decoder-only and sized for the runtime-less stub, or (full) with the LZMA1 encoder too,
# for the Windows build of the packer. The result lands in DIR/install and is kept there, so a
# rebuild does not build it again.
#   usage: build-liblzma-target.sh DIR [decoder|full]
set -euo pipefail
dir=$(mkdir -p "$1" && cd "$1" && pwd)
flavour=${2:-decoder}
case "$flavour" in
  decoder) coders="--disable-encoders --enable-decoders=lzma1 --enable-match-finders=" ;;
  full) coders="--enable-encoders=lzma1 --enable-decoders=lzma1 --enable-match-finders=hc3,hc4,bt2,bt3,bt4" ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
[ -f "$dir/install/lib/liblzma.a" ] && [ -f "$dir/install/include/lzma.h" ] && exit 0

host=i686-w64-mingw32
command -v "$host-gcc" >/dev/null || { echo "missing $host-gcc (run scripts/setup.sh)" >&2; exit 1; }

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
flags="-Os -DNDEBUG -ffunction-sections -fdata-sections -fno-stack-protector"
flags="$flags -fno-asynchronous-unwind-tables -fno-unwind-tables"
"$src/configure" --host="$host" --prefix="$dir/install" \
  --enable-static --disable-shared --disable-threads --disable-nls \
  $coders --enable-checks=crc32 \
  --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links \
  --disable-scripts --disable-doc --enable-small \
  CFLAGS="$flags" >configure.log 2>&1 || { tail -n 30 configure.log >&2; exit 1; }
make -j"$(nproc)" -C src/liblzma >make.log 2>&1 || { tail -n 30 make.log >&2; exit 1; }
make -C src/liblzma install >>make.log 2>&1 || { tail -n 30 make.log >&2; exit 1; }
