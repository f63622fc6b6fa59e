# Shell functions the build-*.sh scripts share for building a library from a Debian source
# package; sourced, not run.

# newest_first VERSION...: the versions in Debian's order, newest first.
newest_first() {
  local sorted=() v i
  for v in "$@"; do
    i=${#sorted[@]}
    sorted+=("$v")
    while [ "$i" -gt 0 ] && dpkg --compare-versions "${sorted[i-1]}" lt "$v"; do
      sorted[i]=${sorted[i-1]}; sorted[i-1]=$v; i=$((i - 1))
    done
  done
  printf '%s\n' "${sorted[@]}"
}

# listed_versions PACKAGE: the revisions of the source package that apt lists.
listed_versions() {
  apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u || true
}

# fetch_source PACKAGE VERSION DIR: PACKAGE=VERSION unpacked into DIR/source (replacing what was
# there), VERSION written to DIR/source/release. Fails, leaving apt's log in DIR/source.new/apt.log,
# when apt cannot get it: a listed revision may not be in the archive (yet, or any more).
fetch_source() {
  local package=$1 version=$2 dir=$3
  rm -rf "$dir/source.new" && mkdir -p "$dir/source.new"
  (cd "$dir/source.new" && apt-get source -qq "$package=$version" >/dev/null 2>apt.log) || return 1
  echo "$version" >"$dir/source.new/release"
  rm -rf "$dir/source" && mv "$dir/source.new" "$dir/source"
}

# no_source PACKAGE DIR VERSION...: why none of the versions could be had; fails.
no_source() {
  local package=$1 dir=$2
  shift 2
  cat "$dir/source.new/apt.log" >&2
  echo "apt-get source $package failed for $*: is there a deb-src entry? (run scripts/setup.sh)" >&2
  exit 1
}
