#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a while; any crash, leak, time-out or
# memory blow-up fails the run and leaves its input in build-fuzz/findings/.
#
#   tools/fuzz.sh [SECONDS]     (default 60 per target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --workflow --preset fuzz

work=build-fuzz/work
rm -rf "$work"
mkdir -p "$work/seeds-archive" "$work/seeds-names" "$work/seeds-edit" "$work/corpus-archive" \
    "$work/corpus-names" "$work/corpus-edit" build-fuzz/findings
build-fuzz/fuzz/quellbrand-make-seeds "$work/seeds-archive" "$work/seeds-names" "$work/seeds-edit"

# The targets' scratch files in memory where the system offers it: the editing target makes and
# renames files for every input, and a disk's journal would slow it several times over.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi

# A small quarantine: the limit is there to catch what the code allocates, not what ASan holds.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16:detect_leaks=1}

run() {
    local target=$1 kind=$2
    echo "fuzzing $target for ${seconds}s"
    build-fuzz/fuzz/"$target" -max_total_time="$seconds" -rss_limit_mb=256 -timeout=5 \
        -print_final_stats=1 -artifact_prefix=build-fuzz/findings/"$target"- \
        "$work/corpus-$kind" "$work/seeds-$kind" 2>"$work/$target.log" ||
        { tail -n 40 "$work/$target.log"; echo "$target found a failure"; exit 1; }
    grep -E "stat::number_of_executed_runs|Done" "$work/$target.log" || true
}
run quellbrand-fuzz-archive archive
run quellbrand-fuzz-names names
run quellbrand-fuzz-edit edit
