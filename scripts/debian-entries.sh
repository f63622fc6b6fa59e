# Shell functions with which scripts/setup.sh derives apt source entries from the machine's own
# Debian entries, so that no host name is ever written by hand; sourced, not run. They read the
# source lists that $parts (a sources.list.d directory) and $sources_list (a sources.list) name.
#
# The machine's entries count when the Debian archive key signs them: a deb822 stanza whose
# Signed-By names debian-archive-keyring, a one-line entry whose signed-by does or that names none
# (the form Debian's installer writes, trusted through the keyrings apt trusts by default). Another
# archive that uses Debian's codenames as its suites need not carry the suites derived here, and a
# suite that is missing makes apt-get update fail.

# carried(SUITE), in awk: whether SUITE is the codename c or c-SUFFIX with a SUFFIX that only
# (a list of them, or "*" for any) names.
suite_awk='
  function carried(suite,   suffix) {
    if (suite == c) return 1
    if (index(suite, c "-") != 1) return 0
    suffix = substr(suite, length(c) + 1)
    return only == "*" || index(" " only " ", " " suffix " ") > 0
  }'

# debian_src_stanzas [CODENAME SUITE [SUFFIXES]]: the machine's deb822 stanzas as source entries.
# Given the machine's codename and another suite, the suites of that codename (CODENAME and
# CODENAME-SUFFIX) become the other suite's (SUITE, SUITE-SUFFIX), and a stanza without any is left
# out; SUFFIXES, when given, names the ones that suite has ("-updates -security"; "" for none), as
# testing has no -backports and unstable neither -updates nor -security. Without a codename, a
# stanza that already carries deb-src is left out.
debian_src_stanzas() {
  local f
  for f in "$parts"/*.sources; do
    [ -f "$f" ] || continue
    awk -v RS= -v ORS='\n\n' -v c="${1:-}" -v n="${2:-}" -v only="${3-*}" "$suite_awk"'
      /(^|\n)Types:([^\n]*[ \t])?deb([ \t][^\n]*)?(\n|$)/ && /debian-archive-keyring/ &&
      (c != "" || !/(^|\n)Types:[^\n]*deb-src/) {
        out = ""; kept = (c == ""); count = split($0, lines, "\n")
        for (i = 1; i <= count; i++) {
          line = lines[i]
          if (line ~ /^Types:/) line = "Types: deb-src"
          else if (c != "" && line ~ /^Suites:/) {
            m = split(substr(line, 8), suites, /[ \t]+/); line = "Suites:"
            for (j = 1; j <= m; j++)
              if (carried(suites[j])) {
                line = line " " n substr(suites[j], length(c) + 1); kept = 1
              }
          }
          out = out (out == "" ? "" : "\n") line
        }
        if (kept) print out
      }' "$f"
  done
}

# debian_src_lines CODENAME SUITE [SUFFIXES]: the same for the one-line entries of sources.list
# (deb [options] URI SUITE COMPONENTS...).
debian_src_lines() {
  [ -f "$sources_list" ] || return 0
  awk -v c="$1" -v n="$2" -v only="${3-*}" "$suite_awk"'
    $1 == "deb" {
      i = 2; options = ""
      if ($2 ~ /^\[/)
        for (; i < NF; i++) { options = options " " $i; if ($i ~ /\]$/) { i++; break } }
      if (options ~ /signed-by=/ && options !~ /signed-by=[^] ]*debian-archive-keyring/) next
      s = i + 1
      if (carried($s)) { $1 = "deb-src"; $s = n substr($s, length(c) + 1); print }
    }' "$sources_list"
}

# not_expiring: the derived entries on stdin (deb822 stanzas or one-line entries) with apt's check
# of their Release file's Valid-Until turned off, for those entries alone. The archive's testing
# and unstable indices can be weeks past it, and apt-get update then fails on a machine that checks
# it. The signature is still checked, and a stale index of these suites can hide a newer revision
# but never lets an older one than the machine's own be built (scripts/debian-source.sh).
not_expiring() {
  awk '
    /^Types:/ { print; print "Check-Valid-Until: no"; next }
    $1 == "deb-src" {
      if ($2 ~ /^\[/) sub(/\[/, "[check-valid-until=no ")
      else sub(/^deb-src/, "deb-src [check-valid-until=no]")
    }
    { print }'
}
