#!/usr/bin/env bash
# The main job: builds everything, packs the demo wizard into build/demo/QuorvaneSetup.exe with
# stubpack and runs that setup under Wine (your display if DISPLAY is set, a virtual one
# otherwise), saving screenshots under build/demo/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STUB_BUILD_DIR:-$root/build}

"$root/scripts/build.sh"

mkdir -p "$build/demo"
setup="$build/demo/QuorvaneSetup.exe"
stubpack="$build/host/tools/stubpack/stubpack"
"$stubpack" "$build/target/demo/demo_wizard.exe" -o "$setup" --stub "$build/target/stub.exe"
"$stubpack" --inspect "$setup"
python3 "$root/demo/run_demo.py" "$setup" "$build/target" "$build/demo"
