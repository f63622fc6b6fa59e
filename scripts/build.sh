#!/usr/bin/env bash
# Builds both trees: the product for Windows (build/target) and the host build with the tests and
# the packer (build/host, clang with ASan and UBSan, the fuzz target included). Runs the setup
# first, which installs what is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STUB_BUILD_DIR:-$root/build}

"$root/scripts/setup.sh"

cmake -S "$root" -B "$build/target" -G Ninja -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
cmake --build "$build/target"

cmake -S "$root" -B "$build/host" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DSTUB_SANITIZE=ON -DSTUB_FUZZ=ON -DSTUB_TARGET_DIR="$build/target" >/dev/null
cmake --build "$build/host"
