#!/usr/bin/env bash
# Every test: the native ones (under ASan and UBSan), the fuzzer for a bounded time, the checks on
# the built executables and the end-to-end runs under Wine. Builds (and sets up) first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STUB_BUILD_DIR:-$root/build}

"$root/scripts/build.sh"
ctest --test-dir "$build/host" --output-on-failure -j "$(nproc)" "$@"
