#!/bin/sh
# run_fuzz_test.sh TARGET SEEDS SECONDS SOURCES [LIBFUZZER FLAGS...]
# Runs a fuzz target for SECONDS from its seeds into a fresh corpus folder (TARGET-corpus, beside
# its log TARGET.log), and fails on a finding. It also fails when the code under test ran without
# coverage instrumentation: libFuzzer, which then sees only the target's own file, would still
# pass, fuzzing blind. SOURCES is a comma-separated list of source folders (as the paths of the
# build's sources hold them, e.g. tools/stubpack/face/) each of which must have a function of one
# of its .c or .cpp files that libFuzzer saw covered (an inline function of a header is compiled,
# and instrumented, with the target's own file).
set -u
target=$1 seeds=$2 seconds=$3 sources=$4
shift 4
name=$(basename "$target")
rm -rf "$name-corpus" && mkdir "$name-corpus" || exit 1
"$target" -max_total_time="$seconds" "$@" -print_final_stats=1 -print_coverage=1 \
    "$name-corpus" "$seeds" >"$name.log" 2>&1
status=$?
grep -v -e '^ *UNCOVERED_PC:' -e '^COVERED_FUNC:' "$name.log"
if [ "$status" -ne 0 ]; then
    echo "$name: the fuzzer ended with status $status (a finding: see above)"
    exit 1
fi
old_ifs=$IFS
IFS=,
for source in $sources; do
    if ! grep -Eq "^COVERED_FUNC: .* [^ ]*$source[^ ]*\.(c|cpp):[0-9]+\$" "$name.log"; then
        echo "$name: no function of $source ran instrumented;" \
            "is it built with -fsanitize=fuzzer-no-link?"
        exit 1
    fi
done
IFS=$old_ifs
echo "$name: instrumented code ran in $sources"
