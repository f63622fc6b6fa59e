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

src_list=/etc/apt/sources.list.d/stub-deb-src.sources
need_src=0
[ -f "$src_list" ] || need_src=1
next_list=/etc/apt/sources.list.d/stub-deb-src-next.sources
need_next=0
[ -f "$next_list" ] || need_next=1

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

if [ ${#missing[@]} -eq 0 ] && [ $need_src -eq 0 ] && [ $need_next -eq 0 ] && [ $need_locale -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  needs=()
  [ ${#missing[@]} -eq 0 ] || needs+=("the packages ${missing[*]}")
  [ $need_src -eq 0 ] || needs+=("a deb-src entry")
  [ $need_next -eq 0 ] || needs+=("a deb-src entry for the next Debian suite")
  [ $need_locale -eq 0 ] || needs+=("the locales ${test_locales[*]%% *}")
  printf -v list '%s; ' "${needs[@]}"
  echo "setup: missing: ${list%; }" >&2
  echo "setup: run this script as root (sudo $0) to install them" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive

# The machine's own Debian stanzas (binary entries signed by the Debian archive key) in
# sources.list.d, as source entries. Given a codename and the next one, the suites of that
# codename (CODENAME, CODENAME-*) become the next one's and a stanza without any is left out;
# otherwise a stanza that already carries deb-src is left out.
debian_src_stanzas() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v RS= -v ORS='\n\n' -v c="${1:-}" -v n="${2:-}" '
      /(^|\n)Types:([^\n]*[ \t])?deb([ \t][^\n]*)?(\n|$)/ && /debian-archive-keyring/ &&
      (c != "" || !/(^|\n)Types:[^\n]*deb-src/) {
        out = ""; kept = (c == ""); count = split($0, lines, "\n")
        for (i = 1; i <= count; i++) {
          line = lines[i]
          if (line ~ /^Types:/) line = "Types: deb-src"
          else if (c != "" && line ~ /^Suites:/) {
            m = split(substr(line, 8), suites, /[ \t]+/); line = "Suites:"
            for (j = 1; j <= m; j++)
              if (suites[j] == c || index(suites[j], c "-") == 1) {
                line = line " " n substr(suites[j], length(c) + 1); kept = 1
              }
          }
          out = out (out == "" ? "" : "\n") line
        }
        if (kept) print out
      }' "$f"
  done
}

# The cross liblzma is built from Debian's own source package, so apt needs source entries. They are
# derived from the machine's own Debian entries (the stanzas signed by the Debian archive key), never
# written by hand.
if [ $need_src -eq 1 ]; then
  tmp=$(mktemp)
  debian_src_stanzas >"$tmp"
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

if [ ${#missing[@]} -ne 0 ] || [ $need_src -eq 1 ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  echo "setup: installing ${missing[*]:-source index}" >&2
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
fi

# The stub's liblzma is built from the newest xz-utils that Debian carries, which is in the next
# release's suite. Source entries only, so no binary package of that suite can ever be installed.
# They are derived from the same Debian entries, with the machine's codename (os-release) replaced by
# the next one that distro-info-data lists.
if [ $need_next -eq 1 ]; then
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  next=$(awk -F, -v c="$codename" '
    found && $1 != "" { print $3; exit }
    $3 == c && $1 != "" { found = 1 }' /usr/share/distro-info/debian.csv)
  tmp=$(mktemp)
  if [ -n "$codename" ] && [ -n "$next" ]; then
    debian_src_stanzas "$codename" "$next" >"$tmp"
    if [ -f /etc/apt/sources.list ]; then
      # One-line entries: deb [options] URI SUITE COMPONENTS...
      awk -v c="$codename" -v n="$next" '
        $1 == "deb" {
          i = 2; if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
          s = i + 1
          if ($s == c || index($s, c "-") == 1) { $1 = "deb-src"; $s = n substr($s, length(c) + 1); print }
        }' /etc/apt/sources.list >"$tmp.list"
      if [ -s "$tmp.list" ]; then
        install -m 0644 "$tmp.list" "${next_list%.sources}.list"
        echo "# the next suite's source entries are in ${next_list%.sources}.list" >>"$tmp"
      fi
      rm -f "$tmp.list"
    fi
  fi
  if [ -s "$tmp" ]; then
    install -m 0644 "$tmp" "$next_list"
  else
    echo "# no source entry for a Debian suite after '${codename:-unknown}'" >"$next_list"
  fi
  rm -f "$tmp"
  echo "setup: source index of the next suite (${next:-none})" >&2
  apt-get update -qq
fi

if [ $need_locale -eq 1 ]; then
  echo "setup: generating the locales ${test_locales[*]%% *}" >&2
  for l in "${test_locales[@]}"; do
    grep -qx "$l" /etc/locale.gen 2>/dev/null || echo "$l" >>/etc/locale.gen
  done
  locale-gen >/dev/null
fi
echo "setup: done" >&2
