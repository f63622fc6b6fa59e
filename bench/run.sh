#!/usr/bin/env bash
# Decode throughput of LoadPayload alone, natively through the host fake (x86-64, the system's
# liblzma), next to `xz -dc --format=lzma` on the same streams. bench/unpack.sh measures the real
# stub under Wine instead; see bench/README.md.
#   usage: bench/run.sh
# Inputs: Wine's wordpad.exe (~1 MB) and the 48 MB corpus that bench/unpack.sh unpacks (bench/lib.sh).
# Both are encoded once with `stubpack --encode-only` (the payload resource is a valid .lzma file, so
# xz reads the very same bytes).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
out=$bench_out
bench_host_build loader_bench stubpack

cp -p "$wine_windows_dir/wordpad.exe" "$out/wordpad.exe"
bench_corpus "$out/corpus48.exe" 48000000

for name in wordpad.exe corpus48.exe; do
  payload="$out/$name.payload"
  bench_payload "$out/$name" "$payload"
  echo "== $name: $(stat -c %s "$out/$name") bytes, payload $(stat -c %s "$payload") bytes"
  "$out/host/bench/loader_bench" "$payload" 5
  python3 - "$payload" "$(stat -c %s "$out/$name")" <<'PY'
import subprocess, sys, time
payload, size = sys.argv[1], int(sys.argv[2])
best = min(
    (lambda t0: (subprocess.run(["xz", "-dc", "--format=lzma", payload], check=True,
                                stdout=subprocess.DEVNULL), time.perf_counter() - t0)[1])(
        time.perf_counter())
    for _ in range(5))
print(f"xz -dc --format=lzma: {best:.4f} s (best of 5, whole process): {size / best / 1e6:.1f} MB/s")
PY
done
