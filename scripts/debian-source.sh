# Shell functions the build-*.sh scripts share for building a library from a Debian source
# package; sourced, not run.
#
# Which revision: the newest that apt lists and can download, and never one older than the
# machine's own package, which carries its release's security fixes (an older upstream release
# lacks them as surely as an older revision of the same one).
# When no such revision can be had the build stops: there is no way to build an older one.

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

# upstream VERSION: the upstream release of a Debian version (no epoch, no revision).
upstream() { local v=${1#*:}; echo "${v%-*}"; }

# source_records PACKAGE: "VERSION SUITE" for every source record that apt lists. One revision is
# often listed by two suites (a security update is in the security suite and, from the next point
# release on, in the release's own), and the two keep its files in different pools.
source_records() {
  apt-cache madison "$1" 2>/dev/null |
    awk -F'|' '$3 ~ / Sources[ \t]*$/ {
      v = $2; gsub(/[ \t]/, "", v); n = split($3, f, " "); s = f[n - 1]; sub(/\/.*/, "", s)
      print v, s
    }' | sort -u || true
}

# listed_versions PACKAGE: the revisions of the source package that apt lists.
listed_versions() {
  source_records "$1" | awk '{ print $1 }' | sort -u
}

# dsc_uri REQUEST: the .dsc that `apt-get source REQUEST` would fetch, or nothing.
dsc_uri() {
  apt-get source --print-uris -qq "$1" 2>/dev/null | awk -F"'" '$2 ~ /\.dsc$/ { print $2; exit }'
}

# unescaped TEXT: TEXT with apt's %xx escapes (%2b for +, %7e for ~) undone.
unescaped() { printf '%b' "${1//%/\\x}"; }

# fetch_source PACKAGE VERSION DIR: PACKAGE=VERSION unpacked into DIR/source (replacing what was
# there), VERSION written to DIR/source/release. apt-get source takes one record of a revision and
# gives up when the archive lacks its files there, so every suite that lists the revision and
# keeps it in another pool (a security suite's pool/updates) is tried too. Fails when none can be
# had, leaving in DIR/source.new/why what the archive answered for each.
fetch_source() {
  local package=$1 version=$2 dir=$3
  local file="${package}_${version#*:}.dsc" first uri suite i
  local requests=("$package=$version") labels=("") uris=()
  first=$(dsc_uri "$package=$version")
  uris=("$first")
  for suite in $(source_records "$package" | awk -v v="$version" '$1 == v { print $2 }'); do
    uri=$(dsc_uri "$package/$suite")
    # A suite whose newest revision is another one names that one's .dsc: not this revision.
    [ "$(unescaped "${uri##*/}")" = "$file" ] || continue
    if [ "$uri" = "$first" ]; then labels[0]=$suite; continue; fi
    case " ${uris[*]} " in *" $uri "*) continue ;; esac
    requests+=("$package/$suite") labels+=("$suite") uris+=("$uri")
  done
  rm -rf "$dir/source.new" && mkdir -p "$dir/source.new"
  : >"$dir/source.new/why"
  for i in "${!requests[@]}"; do
    if (cd "$dir/source.new" && apt-get source -qq "${requests[i]}" >/dev/null 2>"apt-$i.log"); then
      echo "$version" >"$dir/source.new/release"
      rm -f "$dir/source.new"/apt-*.log "$dir/source.new/why"
      rm -rf "$dir/source" && mv "$dir/source.new" "$dir/source"
      return 0
    fi
    # The first file apt could not get, and the archive's answer, without the archive's address.
    awk -v where="${labels[i]:-the record apt chose}" '
      /^E: Failed to fetch / {
        n = split($5, path, "/"); answer = $0; sub(/^E: Failed to fetch [^ ]+[ ]+/, "", answer)
        sub(/[ ]*\[IP:.*$/, "", answer); gsub(/[ ]+/, " ", answer)
        print path[n] " in " where ": " answer; exit
      }' "$dir/source.new/apt-$i.log" | while IFS= read -r line; do unescaped "$line"; echo; done \
      >>"$dir/source.new/why"
    find "$dir/source.new" -mindepth 1 -maxdepth 1 ! -name 'apt-*.log' ! -name why -exec rm -rf {} +
  done
  return 1
}

# why_not DIR: why the last fetch_source failed, on one line.
why_not() {
  local why
  why=$(paste -sd ';' "$1/source.new/why" 2>/dev/null | sed 's/;/; /g')
  echo "${why:-apt gave no reason}"
}

# choose_source PACKAGE OWN DIR [HAVE]: the source to build, in DIR/source. OWN is the machine's
# own revision of the package (empty if it has none), HAVE a revision whose source DIR/source
# already holds (it is not fetched again). Tries the listed revisions newest first, leaving out
# those older than OWN; sets RELEASE to the first that can be had and
# SKIPPED to the newer ones that could not, each with the archive's answer. When none can be had
# the build stops, naming what was tried and the older revisions it will not build.
choose_source() {
  local package=$1 own=$2 dir=$3 have=${4:-} v older=() tried=()
  RELEASE= SKIPPED=
  local listed
  listed=$(listed_versions "$package")
  [ -n "$listed" ] || {
    echo "no $package source is listed: is there a deb-src entry? (run scripts/setup.sh)" >&2
    exit 1
  }
  for v in $(newest_first $listed); do
    if [ -n "$own" ] && dpkg --compare-versions "$v" lt "$own"; then
      older+=("$v")
      continue
    fi
    if [ "$v" = "$have" ] || fetch_source "$package" "$v" "$dir"; then
      RELEASE=$v
      break
    fi
    tried+=("$v ($(why_not "$dir"))")
  done
  if [ ${#tried[@]} -gt 0 ]; then
    printf -v SKIPPED '%s; ' "${tried[@]}"
    SKIPPED=${SKIPPED%; }
  fi
  [ -z "$RELEASE" ] || return 0
  if [ -n "$own" ]; then
    echo "$package: nothing is built: no source as new as this machine's own $package $own" \
      "can be downloaded." >&2
  else
    echo "$package: nothing is built: no listed source can be downloaded." >&2
  fi
  [ -z "$SKIPPED" ] || echo "$package: listed but not downloadable: $SKIPPED." >&2
  [ ${#older[@]} -eq 0 ] ||
    echo "$package: listed but older than $own, whose security fixes they lack: ${older[*]}." >&2
  echo "$package: scripts/setup.sh adds the source entries of this machine's suites, the next" \
    "Debian suite, testing and unstable; one of them must list and serve a newer source." >&2
  exit 1
}
