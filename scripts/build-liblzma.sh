#!/usr/bin/env bash
# Builds liblzma from Debian's own xz-utils source package, static and without threads:
#   decoder  for i686 Windows, decoder-only, built for speed, for the runtime-less stub
#   full     for i686 Windows with the LZMA1 encoder too, for the Windows build of the packer
#   fuzz     for the host, decoder-only, instrumented for libFuzzer and the sanitizers (clang)
#   host     for the host, decoder-only, plain, for the loader's tests against the stub's release
# All of them come from one release: the newest xz-utils revision that apt lists (up to the source
# entries of testing and unstable, see scripts/setup.sh) and that can be downloaded, trying the
# listed revisions newest first and never one older than the machine's own liblzma5 of the same
# upstream release (see scripts/debian-source.sh). Newer releases decode faster.
#
# The result lands in DIR/install; DIR/install/build-info names the revision built, the newer ones
# that could not be downloaded, the machine's own, the configure options and flags. It is kept
# while its key (those, the compiler and the revisions apt lists) stays the same, so a change of
# flags, or a newer revision listed, builds it again; a build of an older revision than the newest
# listed one tries the newer ones again each time.
#   usage: build-liblzma.sh DIR [decoder|full|fuzz|host]
set -euo pipefail
dir=$(mkdir -p "$1" && cd "$1" && pwd)
flavour=${2:-decoder}
decoder_only="--disable-encoders --enable-decoders=lzma1 --enable-match-finders="
# No --enable-small: it trades the decoder's speed for size, and the stub has room for both.
speed_flags="-O2 -DNDEBUG -ffunction-sections -fdata-sections -fno-stack-protector"
speed_flags="$speed_flags -fno-asynchronous-unwind-tables -fno-unwind-tables"
# The range decoder's branchless C forms (range_decoder.h: bit trees, both kinds of reverse bit
# tree, matched literals). Upstream has them off except through its x86-64 assembly; on i686 they
# decode faster. The fuzz build gets them too, so that it fuzzes the code the stub runs.
branchless=-DLZMA_RANGE_DECODER_CONFIG=0x0F
# liblzma copies a match that does not overlap itself with a call to memcpy, or, given SSE2, inline
# 16 bytes at a time, which is what makes an SSE2 build faster. The stub runs on processors without
# SSE2, so its copies (and every other memcpy and memset of the decoder) are inline loops of 4-byte
# moves instead: as fast, on any i686.
inline_copies="-minline-all-stringops -mstringop-strategy=unrolled_loop"
case "$flavour" in
  decoder) coders=$decoder_only host=i686-w64-mingw32 cc=$host-gcc
           flags="$speed_flags $branchless $inline_copies" ;;
  full) coders="--enable-encoders=lzma1 --enable-decoders=lzma1 --enable-match-finders=hc3,hc4,bt2,bt3,bt4"
        host=i686-w64-mingw32 cc=$host-gcc flags="$speed_flags $branchless" ;;
  fuzz) coders=$decoder_only host= cc=clang-14
        flags="-O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer $branchless" ;;
  host) coders=$decoder_only host= cc=clang-14 flags="-O1 -g $branchless" ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
options="--enable-static --disable-shared --disable-threads --disable-nls $coders --enable-checks=crc32
  --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links
  --disable-scripts --disable-doc"
options=$(echo $options)
say() { echo "liblzma ($flavour): $*"; }
. "$(dirname "$0")/debian-source.sh"

command -v "$cc" >/dev/null || { echo "missing $cc (run scripts/setup.sh)" >&2; exit 1; }

# The machine's own revision: the source built is never older than it within its upstream release.
own=$(dpkg-query -W -f='${source:Version}\n' liblzma5 2>/dev/null | head -n 1 || true)
listed=$(newest_first $(listed_versions xz-utils) | paste -sd ' ')

key="flavour=$flavour
cc=$cc $("$cc" -dumpfullversion 2>/dev/null || true)
host=${host:-native}
configure=$options
cflags=$flags
machine=$own
listed=$listed"
info=$dir/install/build-info
built=
if [ -f "$dir/install/lib/liblzma.a" ] && [ -f "$dir/install/include/lzma.h" ] && [ -f "$info" ] &&
   [ "$(sed -n '/^flavour=/,$p' "$info")" = "$key" ]; then
  built=$(sed -n 's/^release=//p' "$info")
fi
# A build of the newest listed revision is kept. One of an older revision, made when a newer one
# could not be downloaded, is kept only once those have been tried again (below): a revision that
# the archive lacked at first may be there by now.
if [ -n "$built" ] && [ "$built" = "${listed%% *}" ]; then
  say "xz-utils $built, CFLAGS $flags (built before)"
  exit 0
fi

fetched=
if ls -d "$dir"/source/xz-utils-*/ >/dev/null 2>&1; then
  fetched=$(cat "$dir/source/release" 2>/dev/null || true)
fi
[ -z "$built" ] || [ "$built" = "$fetched" ] || fetched=
choose_source xz-utils "$own" "$dir" "${fetched:-$built}"
rm -rf "$dir/source.new"
[ -z "$SKIPPED" ] || say "listed but not downloadable: $SKIPPED"
release=$RELEASE
if [ "$release" = "$built" ]; then
  say "xz-utils $built, CFLAGS $flags (built before)"
  exit 0
fi
say "xz-utils $release, CFLAGS $flags"
src=$(ls -d "$dir"/source/xz-utils-*/ | head -n 1)

rm -rf "$dir/work" "$dir/install" && mkdir -p "$dir/work"
cd "$dir/work"
# shellcheck disable=SC2086 # the option lists are word lists
"$src/configure" ${host:+--host="$host"} --prefix="$dir/install" $options \
  CC="$cc" CFLAGS="$flags" >configure.log 2>&1 || { tail -n 30 configure.log >&2; exit 1; }
make -j"$(nproc)" -C src/liblzma >make.log 2>&1 || { tail -n 30 make.log >&2; exit 1; }
make -C src/liblzma install >>make.log 2>&1 || { tail -n 30 make.log >&2; exit 1; }
{
  printf 'release=%s\nsource=xz-utils\n' "$release"
  [ -z "$SKIPPED" ] || printf 'not-downloadable=%s\n' "$SKIPPED"
  printf '%s\n' "$key"
} >"$info"
