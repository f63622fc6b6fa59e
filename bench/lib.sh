# Shared by the benchmarks, here and in tools/stubpack/bench (sourced, not run): the release host
# build they pack with, and the corpus they all decode or pack, made from the real Windows programs
# and DLLs that ship with Wine.
bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_out=${BENCH_DIR:-$bench_root/build/bench}
wine_windows_dir=/usr/lib/i386-linux-gnu/wine/i386-windows
mkdir -p "$bench_out"

# bench_host_build TARGET...: a release build of the host tree in $bench_out/host (no sanitizers,
# so packing a large corpus takes seconds, not minutes).
bench_host_build() {
  cmake -S "$bench_root" -B "$bench_out/host" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$bench_out/host" --target "$@" >/dev/null
}

# bench_corpus FILE SIZE [stripped]: Wine's rundll32.exe (a GUI program that exits at once when
# given no arguments), followed by Wine's other i386 programs and DLLs in name order, cut to SIZE
# bytes. The whole is still a program that Windows can start: everything after rundll32's sections
# is overlay. The same for a given Wine build, and a smaller corpus is the start of a larger one.
# With `stripped`, each file as i686-w64-mingw32-strip leaves it: code, data and resources without
# the debug sections most of Wine's carry, as a setup wizard ships.
bench_corpus() {
  local file=$1 size=$2 stripped=${3:-} f
  [ -f "$file" ] && [ "$(stat -c %s "$file")" -eq "$size" ] && return 0
  : >"$file.tmp"
  for f in "$wine_windows_dir/rundll32.exe" $(ls "$wine_windows_dir"/*.exe "$wine_windows_dir"/*.dll | LC_ALL=C sort); do
    [ "$f" != "$wine_windows_dir/rundll32.exe" ] || [ ! -s "$file.tmp" ] || continue
    if [ -n "$stripped" ]; then
      i686-w64-mingw32-strip -o "$file.one" "$f" && cat "$file.one" >>"$file.tmp"
    else
      cat "$f" >>"$file.tmp"
    fi
    [ "$(stat -c %s "$file.tmp")" -ge "$size" ] && break
  done
  rm -f "$file.one"
  if [ "$(stat -c %s "$file.tmp")" -lt "$size" ]; then
    echo "bench: Wine's programs and DLLs hold fewer than $size bytes" >&2
    rm -f "$file.tmp"
    return 1
  fi
  truncate -s "$size" "$file.tmp"
  mv "$file.tmp" "$file"
}

# bench_payload IN OUT: the payload resource for IN (stubpack's default search), made once.
bench_payload() {
  [ -f "$2" ] && [ "$2" -nt "$1" ] && return 0
  "$bench_out/host/tools/stubpack/stubpack" --encode-only "$1" -o "$2" >/dev/null
}
