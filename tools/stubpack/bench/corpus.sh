#!/usr/bin/env bash
# Writes the benchmark corpus: Wine's 32-bit PE DLLs (*.dll in
# /usr/lib/i386-linux-gnu/wine/i386-windows) in name order, C locale, concatenated and cut at
# exactly BYTES bytes (default 48,000,000). One stream, as a setup's single payload would be; the
# same for a given Wine build. bench/run.sh's 60 MB corpus follows the same recipe, so a smaller
# corpus is the start of a larger one.
#   usage: tools/stubpack/bench/corpus.sh OUT [BYTES]
set -euo pipefail

out=${1:?usage: corpus.sh OUT [BYTES]}
bytes=${2:-48000000}
pe_dir=${STUBPACK_BENCH_PE_DIR:-/usr/lib/i386-linux-gnu/wine/i386-windows}
[ -d "$pe_dir" ] || { echo "corpus.sh: no $pe_dir (install wine32)" >&2; exit 1; }

: >"$out.tmp"
while IFS= read -r f; do
  cat "$f" >>"$out.tmp"
  [ "$(stat -c %s "$out.tmp")" -ge "$bytes" ] && break
done < <(find "$pe_dir" -maxdepth 1 -name '*.dll' -type f | LC_ALL=C sort)
if [ "$(stat -c %s "$out.tmp")" -lt "$bytes" ]; then
  echo "corpus.sh: Wine's DLLs hold fewer than $bytes bytes" >&2
  rm -f "$out.tmp"
  exit 1
fi
truncate -s "$bytes" "$out.tmp"
mv "$out.tmp" "$out"
