#!/usr/bin/env bash
# Builds expat, the XML parser the packer checks manifests with, for the Windows build of the
# packer (i686-w64-mingw32, static, the library only) from Debian's own expat source package, with
# its CMake build. As liblzma: the newest revision apt lists that can be downloaded, trying the
# listed ones newer than the machine's libexpat1 (which the host build links as libexpat1-dev)
# newest first, then that one, then older ones: a listed revision may not be in the archive (yet,
# or any more).
#
# The result lands in DIR/install; DIR/install/build-info names the release, options and flags.
# It is kept while those, the compiler and the revisions apt lists stay the same.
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
listed=$(listed_versions expat)
# Newer than the machine's own, newest first; then its own; then older ones, newest first.
newer=() older=()
for v in $(newest_first $listed); do
  if [ -z "$own" ] || dpkg --compare-versions "$v" gt "$own"; then newer+=("$v")
  elif [ "$v" != "$own" ]; then older+=("$v"); fi
done
candidates=("${newer[@]}")
[ -n "$own" ] && candidates+=("$own")
candidates+=("${older[@]}")
[ ${#candidates[@]} -gt 0 ] || {
  echo "no expat source is listed and libexpat1 is not installed: is there a deb-src entry? (run scripts/setup.sh)" >&2
  exit 1
}

key="cc=$cc $("$cc" -dumpfullversion 2>/dev/null || true)
configure=$options
cflags=$flags
listed=${candidates[*]}"
info=$dir/install/build-info
if [ -f "$dir/install/lib/libexpat.a" ] && [ -f "$dir/install/include/expat.h" ] && [ -f "$info" ] &&
   [ "$(sed -n '/^cc=/,$p' "$info")" = "$key" ]; then
  say "$(sed -n 's/^release=//p' "$info"), CFLAGS $flags (built before)"
  exit 0
fi

release=
skipped=()
for v in "${candidates[@]}"; do
  if fetch_source expat "$v" "$dir"; then
    release=$v
    break
  fi
  skipped+=("$v")
done
[ -n "$release" ] || no_source expat "$dir" "${candidates[@]}"
rm -rf "$dir/source.new"
[ ${#skipped[@]} -eq 0 ] || say "listed but not downloadable: ${skipped[*]}"
say "expat $release, CFLAGS $flags"
# The upstream tree keeps the library in expat/ beside the repository's own files.
src=$(dirname "$(ls -d "$dir"/source/expat-*/expat/CMakeLists.txt | head -n 1)")

rm -rf "$dir/work" "$dir/install" && mkdir -p "$dir/work"
# shellcheck disable=SC2086 # the option list is a word list
cmake -S "$src" -B "$dir/work" -G Ninja -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="$flags" -DCMAKE_INSTALL_PREFIX="$dir/install" \
  -DCMAKE_INSTALL_LIBDIR=lib $options >"$dir/work/configure.log" 2>&1 ||
  { tail -n 30 "$dir/work/configure.log" >&2; exit 1; }
# Debian's backported fixes test XML_DTD == 1, as its autotools build defines it; CMake's header
# defines the switches empty.
sed -i -E 's/^#define (XML_DTD|XML_NS)$/#define \1 1/' "$dir/work/expat_config.h"
grep -qx '#define XML_DTD 1' "$dir/work/expat_config.h" ||
  { echo "expat: expat_config.h does not define XML_DTD as 1" >&2; exit 1; }
cmake --build "$dir/work" >"$dir/work/make.log" 2>&1 || { tail -n 30 "$dir/work/make.log" >&2; exit 1; }
cmake --install "$dir/work" >>"$dir/work/make.log" 2>&1 || { tail -n 30 "$dir/work/make.log" >&2; exit 1; }
printf 'release=%s\n%s\n' "$release" "$key" >"$info"
