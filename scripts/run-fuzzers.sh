#!/bin/sh
# Runs each libFuzzer target for a bounded time over its kept corpus.
# New inputs go to a scratch folder, so the kept corpus changes only by hand.
# usage: run-fuzzers.sh FOLDER-OF-FUZZERS SECONDS-EACH
set -eu
bin=$1
seconds=$2
top=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for name in command_line dos_path; do
    mkdir -p "$scratch/$name"
    dict=""
    [ -f "$top/tests/fuzz/$name.dict" ] && dict="-dict=$top/tests/fuzz/$name.dict"
    echo "fuzzing $name for ${seconds}s"
    # shellcheck disable=SC2086
    "$bin/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 $dict \
        -artifact_prefix="$scratch/" "$scratch/$name" "$top/tests/fuzz/corpus/$name" 2>"$scratch/$name.log" || {
        tail -n 40 "$scratch/$name.log"
        echo "fuzz_$name found a failure"
        exit 1
    }
    grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "$scratch/$name.log" | tail -n 2
done
