#!/usr/bin/env bash
# Runs the benchmarks built in the given build folder (default build-bench) on one generated log.
# OMBRIX_BENCH_SIZE sets the size of the generated log in bytes (default 1 GiB); the diff section
# makes pairs of its own sizes.
set -euo pipefail
build=${1:-build-bench}
shift || true
dir=$(mktemp -d "${TMPDIR:-/tmp}/ombrix-bench-XXXXXX")
trap 'rm -rf "$dir"' EXIT
size=${OMBRIX_BENCH_SIZE:-1073741824}
"$build/bench/ombrix_bench" --size "$size" --dir "$dir" "$@"
echo
"$build/bench/search_bench" --size "$size" --dir "$dir" "$@"
echo
"$build/bench/filter_bench" --size "$size" --dir "$dir" "$@"
echo
"$build/bench/server_bench" --size "$size" --dir "$dir" "$@"
echo
"$build/bench/results_pane_bench" --size "$size" --dir "$dir" "$@"
echo
"$build/bench/diff_bench" --dir "$dir" "$@"
echo
"$build/bench/watch_bench" --dir "$dir" "$@"
echo
"$build/bench/app_bench" --size "$size" --dir "$dir" "$@"
