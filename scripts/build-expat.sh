#!/usr/bin/env bash
# Builds expat, the XML parser the packer checks manifests with, for the Windows build of the
# packer (i686-w64-mingw32, static, the library only) from Debian's own expat source package, with
# its CMake build (2.5.0 and 2.8.3 take the same options). As liblzma: the newest revision apt lists
# that can be downloaded, never one older than the machine's libexpat1 (which the host build links
# as libexpat1-dev; see scripts/debian-source.sh); that may be a later upstream release than the
# machine's, from a suite after the next one.
#
# The result lands in DIR/install; DIR/install/build-info names the revision built, the newer ones
# that could not be downloaded, the machine's own, the options and flags. It is kept while those,
# the compiler and the revisions apt lists stay the same.
#   usage: build-expat.sh DIR
set -euo pipefail
dir=$(mkdir -p "$1" && cd "$1" && pwd)
host=i686-w64-mingw32
cc=$host-gcc
flags="-O2 -DNDEBUG"
options="-DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF
  -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF"
options=$(echo $options)
say() { echo "expat: $*"; }
. "$(dirname "$0")/debian-source.sh"

command -v "$cc" >/dev/null || { echo "missing $cc (run scripts/setup.sh)" >&2; exit 1; }

own=$(dpkg-query -W -f='${source:Version}\n' libexpat1 2>/dev/null | head -n 1 || true)
listed=$(newest_first $(listed_versions expat) | paste -sd ' ')

key="cc=$cc $("$cc" -dumpfullversion 2>/dev/null || true)
configure=$options
cflags=$flags
machine=$own
listed=$listed"
info=$dir/install/build-info
built=
if [ -f "$dir/install/lib/libexpat.a" ] && [ -f "$dir/install/include/expat.h" ] && [ -f "$info" ] &&
   [ "$(sed -n '/^cc=/,$p' "$info")" = "$key" ]; then
  built=$(sed -n 's/^release=//p' "$info")
fi
# As liblzma: a build of the newest listed revision is kept, one of an older revision only once the
# newer ones have been tried again.
if [ -n "$built" ] && [ "$built" = "${listed%% *}" ]; then
  say "expat $built, CFLAGS $flags (built before)"
  exit 0
fi

choose_source expat "$own" "$dir" "$built"
rm -rf "$dir/source.new"
[ -z "$SKIPPED" ] || say "listed but not downloadable: $SKIPPED"
release=$RELEASE
if [ "$release" = "$built" ]; then
  say "expat $built, CFLAGS $flags (built before)"
  exit 0
fi
say "expat $release, CFLAGS $flags"
# The upstream tree keeps the library in expat/ beside the repository's own files.
src=$(dirname "$(ls -d "$dir"/source/expat-*/expat/CMakeLists.txt | head -n 1)")

rm -rf "$dir/work" "$dir/install" && mkdir -p "$dir/work"
# shellcheck disable=SC2086 # the option list is a word list
cmake -S "$src" -B "$dir/work" -G Ninja -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="$flags" -DCMAKE_INSTALL_PREFIX="$dir/install" \
  -DCMAKE_INSTALL_LIBDIR=lib $options >"$dir/work/configure.log" 2>&1 ||
  { tail -n 30 "$dir/work/configure.log" >&2; exit 1; }
# Debian's fixes backported to 2.5.0 test XML_DTD == 1, as its autotools build defines it; CMake's
# header defines the switches empty (later releases test them with #ifdef). From 2.6.0 on, general
# entities have a switch of their own, XML_GE, which must be on as the host's libexpat has it.
sed -i -E 's/^#define (XML_DTD|XML_NS)$/#define \1 1/' "$dir/work/expat_config.h"
grep -qx '#define XML_DTD 1' "$dir/work/expat_config.h" ||
  { echo "expat: expat_config.h does not define XML_DTD as 1" >&2; exit 1; }
! grep -Eq '^# *define XML_GE' "$dir/work/expat_config.h" ||
  grep -Eqx '# *define XML_GE 1' "$dir/work/expat_config.h" ||
  { echo "expat: expat_config.h does not define XML_GE as 1" >&2; exit 1; }
cmake --build "$dir/work" >"$dir/work/make.log" 2>&1 || { tail -n 30 "$dir/work/make.log" >&2; exit 1; }
cmake --install "$dir/work" >>"$dir/work/make.log" 2>&1 || { tail -n 30 "$dir/work/make.log" >&2; exit 1; }
{
  printf 'release=%s\nsource=expat\n' "$release"
  [ -z "$SKIPPED" ] || printf 'not-downloadable=%s\n' "$SKIPPED"
  printf '%s\n' "$key"
} >"$info"
