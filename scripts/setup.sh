#!/usr/bin/env bash
# Installs everything the builds and tests need on a Debian 12 machine. Quiet and quick when all of
# it is already there; needs root otherwise.
set -euo pipefail

packages=(
  python3 openssl cmake ninja-build g++ clang-14 libclang-rt-14-dev dpkg-dev xz-utils liblzma-dev libgtest-dev
  g++-mingw-w64-i686-win32 binutils-mingw-w64-i686
  wine wine32:i386 fonts-wine fonts-dejavu-core xvfb xauth imagemagick icoutils lzma-alone osslsigncode
  time
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx installed || missing+=("$p")
done

src_list=/etc/apt/sources.list.d/stub-deb-src.sources
need_src=0
[ -f "$src_list" ] || need_src=1

if [ ${#missing[@]} -eq 0 ] && [ $need_src -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: these packages are missing: ${missing[*]:-(none)}${need_src:+; and a deb-src entry}" >&2
  echo "setup: run this script as root (sudo $0) to install them" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive

# The cross liblzma is built from Debian's own source package, so apt needs source entries. They are
# derived from the machine's own Debian entries (the stanzas signed by the Debian archive key), never
# written by hand.
if [ $need_src -eq 1 ]; then
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v RS= -v ORS='\n\n' '
      /(^|\n)Types:([^\n]*[ \t])?deb([ \t][^\n]*)?(\n|$)/ && /debian-archive-keyring/ && !/(^|\n)Types:[^\n]*deb-src/ {
        sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print
      }' "$f" >>"$tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n -E 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' /etc/apt/sources.list >"$tmp.list"
    if [ -s "$tmp.list" ] && ! grep -q '^[[:space:]]*deb-src' /etc/apt/sources.list; then
      cp "$tmp.list" /etc/apt/sources.list.d/stub-deb-src.list
    fi
    rm -f "$tmp.list"
  fi
  if [ -s "$tmp" ]; then
    install -m 0644 "$tmp" "$src_list"
  elif grep -rqs -E '^[[:space:]]*(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d; then
    echo "# the machine's own entries already carry deb-src" >"$src_list"
  else
    echo "setup: found no Debian apt entry to derive a deb-src entry from" >&2
    exit 1
  fi
  rm -f "$tmp"
fi

dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
echo "setup: installing ${missing[*]:-source index}" >&2
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
echo "setup: done" >&2
