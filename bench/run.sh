#!/usr/bin/env bash
# Runs the benchmarks built in the given build folder (default build-bench).
# OMBRIX_BENCH_SIZE sets the size of the generated log in bytes (default 1 GiB).
set -euo pipefail
build=${1:-build-bench}
shift || true
exec "$build/bench/ombrix_bench" --size "${OMBRIX_BENCH_SIZE:-1073741824}" "$@"
