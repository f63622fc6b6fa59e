#!/usr/bin/env bash
# Decode throughput of LoadPayload next to `xz -dc --format=lzma` on the same streams.
#   usage: bench/run.sh            (reproduces the figures in the project notes)
# Inputs: Wine's wordpad.exe (~1 MB) and a ~60 MB corpus made by concatenating Wine's i386 PE
# DLLs in name order until 60 MB. Both are encoded once with `stubpack --encode-only` (the payload
# resource is a valid .lzma file, so xz reads the very same bytes).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${BENCH_DIR:-$root/build/bench}
mkdir -p "$out"
cmake -S "$root" -B "$out/host" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out/host" --target loader_bench stubpack >/dev/null

wine_dir=/usr/lib/i386-linux-gnu/wine/i386-windows
cp "$wine_dir/wordpad.exe" "$out/wordpad.exe"
if [ ! -f "$out/corpus60.bin" ]; then
  : >"$out/corpus60.bin"
  for f in $(ls "$wine_dir"/*.dll | sort); do
    cat "$f" >>"$out/corpus60.bin"
    [ "$(stat -c %s "$out/corpus60.bin")" -ge 60000000 ] && break
  done
  head -c 60000000 "$out/corpus60.bin" >"$out/corpus60.tmp" && mv "$out/corpus60.tmp" "$out/corpus60.bin"
fi

for name in wordpad.exe corpus60.bin; do
  payload="$out/$name.payload"
  [ -f "$payload" ] || "$out/host/tools/stubpack/stubpack" --encode-only "$out/$name" -o "$payload" >/dev/null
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
