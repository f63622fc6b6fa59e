#!/usr/bin/env bash
# Installs everything the builds and tests need on a Debian 12 machine. Quiet and quick when all of
# it is already there; needs root otherwise.
set -euo pipefail

packages=(
  python3 openssl cmake ninja-build g++ clang-14 libclang-rt-14-dev dpkg-dev distro-info-data xz-utils liblzma-dev
  libexpat1-dev
  libgtest-dev
  g++-mingw-w64-i686-win32 binutils-mingw-w64-i686
  wine wine32:i386 fonts-wine fonts-dejavu-core xvfb xauth imagemagick icoutils lzma-alone osslsigncode
  groff-base debootstrap file locales time python3-debian nsis
  # Japanese glyphs for Wine, which maps a Japanese dialog's MS Shell Dlg to the font it finds.
  fonts-ipafont-gothic
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx installed || missing+=("$p")
done

# The apt configuration in effect (APT_CONFIG may name another, such as a scratch one with a state
# of its own): the entries are read from and written to its source lists.
eval "$(apt-config shell parts Dir::Etc::sourceparts/d sources_list Dir::Etc::sourcelist/f)"
parts=${parts:-/etc/apt/sources.list.d/}
parts=${parts%/}
sources_list=${sources_list:-/etc/apt/sources.list}
src_list=$parts/stub-deb-src.sources
need_src=0
[ -f "$src_list" ] || need_src=1
next_list=$parts/stub-deb-src-next.sources
need_next=0
[ -f "$next_list" ] || need_next=1
later_list=$parts/stub-deb-src-later.sources
need_later=0
[ -f "$later_list" ] || need_later=1

# Wine takes the ANSI code page from the locale (ja_JP.UTF-8 gives 932) and converts file names
# through it, so the code-page tests need that locale generated, not only named; it takes the
# user's language from it too (de_DE.UTF-8 gives 1031, en_US.UTF-8 1033), by which the tests of
# translated texts choose (de_AT and de_CH reach a translation of German alone, zh_CN, zh_TW and
# zh_HK one of each script of Chinese).
test_locales=("ja_JP.UTF-8 UTF-8" "de_DE.UTF-8 UTF-8" "en_US.UTF-8 UTF-8" "de_AT.UTF-8 UTF-8"
              "de_CH.UTF-8 UTF-8" "zh_CN.UTF-8 UTF-8" "zh_TW.UTF-8 UTF-8" "zh_HK.UTF-8 UTF-8")
need_locale=0
generated=$(locale -a 2>/dev/null || true)
for l in "${test_locales[@]}"; do
  grep -qix "${l%%.*}\.utf-\?8" <<<"$generated" || need_locale=1
done

if [ ${#missing[@]} -eq 0 ] && [ $need_src -eq 0 ] && [ $need_next -eq 0 ] &&
   [ $need_later -eq 0 ] && [ $need_locale -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  needs=()
  [ ${#missing[@]} -eq 0 ] || needs+=("the packages ${missing[*]}")
  [ $need_src -eq 0 ] || needs+=("a deb-src entry")
  [ $need_next -eq 0 ] || needs+=("a deb-src entry for the next Debian suite")
  [ $need_later -eq 0 ] || needs+=("deb-src entries for Debian's testing and unstable suites")
  [ $need_locale -eq 0 ] || needs+=("the locales ${test_locales[*]%% *}")
  printf -v list '%s; ' "${needs[@]}"
  echo "setup: missing: ${list%; }" >&2
  echo "setup: run this script as root (sudo $0) to install them" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive

. "$(dirname "$0")/debian-entries.sh"

# install_src_entries FILE WHAT STANZAS LINES: the derived entries of WHAT as FILE (deb822) and, for
# one-line ones, as FILE's .list beside it. FILE is written even when there are none, saying so,
# so that the next run does not derive them again.
install_src_entries() {
  local file=$1 what=$2 stanzas=$3 lines=$4
  if [ -s "$lines" ]; then
    install -m 0644 "$lines" "${file%.sources}.list"
    echo "# the source entries of $what are in ${file%.sources}.list" >>"$stanzas"
  fi
  if [ -s "$stanzas" ]; then
    install -m 0644 "$stanzas" "$file"
  else
    echo "# no source entry for $what" >"$file"
  fi
  rm -f "$stanzas" "$lines"
}

# The cross liblzma is built from Debian's own source package, so apt needs source entries. They are
# derived from the machine's own Debian entries (the stanzas signed by the Debian archive key), never
# written by hand.
if [ $need_src -eq 1 ]; then
  tmp=$(mktemp)
  debian_src_stanzas >"$tmp"
  if [ -f "$sources_list" ]; then
    sed -n -E 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$sources_list" >"$tmp.list"
    if [ -s "$tmp.list" ] && ! grep -q '^[[:space:]]*deb-src' "$sources_list"; then
      cp "$tmp.list" "$parts/stub-deb-src.list"
    fi
    rm -f "$tmp.list"
  fi
  if [ -s "$tmp" ]; then
    install -m 0644 "$tmp" "$src_list"
  elif grep -rqs -E '^[[:space:]]*(deb-src|Types:.*deb-src)' "$sources_list" "$parts"; then
    echo "# the machine's own entries already carry deb-src" >"$src_list"
  else
    echo "setup: found no Debian apt entry to derive a deb-src entry from" >&2
    exit 1
  fi
  rm -f "$tmp"
fi

if [ ${#missing[@]} -ne 0 ] || [ $need_src -eq 1 ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  echo "setup: installing ${missing[*]:-source index}" >&2
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
fi

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")

# The stub's liblzma is built from the newest xz-utils that Debian carries, which is in the next
# release's suite. Source entries only, so no binary package of that suite can ever be installed.
# They are derived from the same Debian entries, with the machine's codename (os-release) replaced by
# the next one that distro-info-data lists.
if [ $need_next -eq 1 ]; then
  next=$(awk -F, -v c="$codename" '
    found && $1 != "" { print $3; exit }
    $3 == c && $1 != "" { found = 1 }' /usr/share/distro-info/debian.csv)
  tmp=$(mktemp)
  : >"$tmp.list"
  if [ -n "$codename" ] && [ -n "$next" ]; then
    debian_src_stanzas "$codename" "$next" >"$tmp"
    debian_src_lines "$codename" "$next" >"$tmp.list"
  fi
  install_src_entries "$next_list" "${next:-the suite after '${codename:-unknown}'}" \
    "$tmp" "$tmp.list"
  echo "setup: source index of the next suite (${next:-none})" >&2
fi

# A revision with security fixes may be served only from the suites after the next one, when the
# archive lacks the files of the next suite's (expat: none of its revisions there, nor the
# machine's own, has its source served). Source entries only, as for the next suite. They are
# named testing (with its -updates and -security, as the machine's suites have them) and unstable
# (which has neither), not by codename: these names always stand for the suites after the stable
# release, where distro-info-data may already list a codename that the archive does not carry yet.
# Their Release files' Valid-Until is not checked (see not_expiring in scripts/debian-entries.sh).
if [ $need_later -eq 1 ]; then
  tmp=$(mktemp)
  : >"$tmp" && : >"$tmp.list"
  if [ -n "$codename" ]; then
    { debian_src_stanzas "$codename" testing "-updates -security"
      debian_src_stanzas "$codename" unstable ""; } | not_expiring >"$tmp"
    { debian_src_lines "$codename" testing "-updates -security"
      debian_src_lines "$codename" unstable ""; } | not_expiring >"$tmp.list"
  fi
  install_src_entries "$later_list" "testing and unstable" "$tmp" "$tmp.list"
  echo "setup: source index of the suites after the next (testing, unstable)" >&2
fi
[ $need_next -eq 0 ] && [ $need_later -eq 0 ] || apt-get update -qq

if [ $need_locale -eq 1 ]; then
  echo "setup: generating the locales ${test_locales[*]%% *}" >&2
  for l in "${test_locales[@]}"; do
    grep -qx "$l" /etc/locale.gen 2>/dev/null || echo "$l" >>/etc/locale.gen
  done
  locale-gen >/dev/null
fi
echo "setup: done" >&2
