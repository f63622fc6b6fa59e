#!/usr/bin/env bash
# Installs the Debian package that cpack makes on a fresh Debian 12 system and uses it there: a
# `debootstrap --variant=minbase bookworm` chroot under build/check-deb/, with its mirror taken
# from this machine's own apt entries. In the chroot, apt installs the package with the
# dependencies its Depends field names, and the installed stubpack (no --stub, no environment)
# packs the demo wizard, inspects the setup and extracts the wizard back. The setup must be the
# one the build tree's stubpack makes from the same template.
#
# Not part of CI: it needs root, the network to the mirror, and a few minutes. Run as root:
#   scripts/check-deb.sh
# The downloaded packages are kept in build/check-deb/cache; the chroot is made afresh each run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STUB_BUILD_DIR:-$root/build}
work=$build/check-deb
chroot_dir=$work/bookworm

if [ "$(id -u)" -ne 0 ]; then
  echo "check-deb: run as root (debootstrap and chroot need it)" >&2
  exit 1
fi
command -v debootstrap >/dev/null || { echo "check-deb: debootstrap is missing (scripts/setup.sh installs it)" >&2; exit 1; }

# The machine's own Debian mirror: the URI of a "deb" entry for bookworm, deb822 or one-line form.
mirror=$(
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk -v RS= '
        /(^|\n)Types:([^\n]*[ \t])?deb([ \t][^\n]*)?(\n|$)/ &&
        /(^|\n)Suites:([^\n]*[ \t])?bookworm([ \t][^\n]*)?(\n|$)/ {
          if (match($0, /(^|\n)URIs:[ \t]*[^ \t\n]+/)) {
            uri = substr($0, RSTART, RLENGTH); sub(/.*URIs:[ \t]*/, "", uri); print uri
          }
        }' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      sed -n -E 's/^[[:space:]]*deb[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+)[[:space:]]+bookworm[[:space:]].*/\2/p' "$f"
    done
  } | head -n 1
)
if [ -z "$mirror" ]; then
  echo "check-deb: found no apt entry for bookworm to take the mirror from" >&2
  exit 1
fi

"$root/scripts/build.sh"
rm -rf "$work/package"
(cd "$build/host" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work/package"/stubpack_*.deb)
wizard=$build/target/demo/demo_wizard.exe

cleanup() {
  mountpoint -q "$chroot_dir/proc" && umount "$chroot_dir/proc"
  rm -rf "$chroot_dir"
}
trap cleanup EXIT
cleanup
mkdir -p "$work/cache"
echo "== debootstrap --variant=minbase bookworm (mirror from this machine's apt entries)"
debootstrap --variant=minbase --cache-dir="$work/cache" bookworm "$chroot_dir" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log" >&2; exit 1; }
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
mount -t proc proc "$chroot_dir/proc"
cp "$deb" "$wizard" "$chroot_dir/tmp/"

in_chroot() { chroot "$chroot_dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }

echo "== $(in_chroot sh -c '. /etc/os-release; echo "$PRETTY_NAME"'), stubpack installed: $(in_chroot dpkg-query -W -f='${db:Status-Status}' stubpack 2>/dev/null || echo no)"
echo "== apt-get install ./$(basename "$deb")"
in_chroot apt-get update -qq
in_chroot sh -c "DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o Dpkg::Use-Pty=0 /tmp/$(basename "$deb") 2>&1" |
  grep -E -A1 "^(Setting up|Unpacking|The following)|newly installed" | grep -v "^--$"
echo "== dpkg -L stubpack"
in_chroot dpkg -L stubpack | sort
echo "== stubpack --version"
in_chroot stubpack --version
echo "== stubpack demo_wizard.exe -o /tmp/QuorvaneSetup.exe"
in_chroot sh -c 'cd /tmp && stubpack demo_wizard.exe -o QuorvaneSetup.exe'
echo "== stubpack --inspect /tmp/QuorvaneSetup.exe"
in_chroot stubpack --inspect /tmp/QuorvaneSetup.exe
echo "== stubpack --extract, compared with the wizard"
in_chroot sh -c 'stubpack --extract /tmp/QuorvaneSetup.exe -o /tmp/back.exe && cmp /tmp/back.exe /tmp/demo_wizard.exe && echo "the same bytes"'

"$build/host/tools/stubpack/stubpack" -q "$wizard" -o "$work/witness.exe" --stub "$build/target/stub.exe"
if cmp -s "$chroot_dir/tmp/QuorvaneSetup.exe" "$work/witness.exe"; then
  echo "== the chroot's setup is the one the build tree's stubpack makes: $(sha256sum <"$work/witness.exe" | cut -c1-16)"
else
  echo "check-deb: the chroot's setup differs from the build tree's" >&2
  exit 1
fi
echo "check-deb: passed"
