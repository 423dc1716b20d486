#!/usr/bin/env bash
# The run history's cost per run (open, read what the alarm compares with, append one) and its
# size: a year of nightly runs of 100 first-level folders that all change, 30 runs of 20,000
# folders that all change, then of 20,000 folders of which 1 % change, and a year of those.
# The database lives in SYLKE_BENCH_DIR (default /var/tmp: a disk, not memory).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$top/build/bench"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSYLKE_BUILD_APP=OFF -DSYLKE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target sylke_history_bench -j"$(nproc)" >/dev/null
dir=$(mktemp -d "${SYLKE_BENCH_DIR:-/var/tmp}/sylke-history-XXXXXX")
trap 'rm -rf "$dir"' EXIT
"$build/bench/sylke_history_bench" 100 365 "$dir/year.db"
"$build/bench/sylke_history_bench" 20000 30 "$dir/wide.db"
"$build/bench/sylke_history_bench" 20000 30 "$dir/wide-1.db" 1
"$build/bench/sylke_history_bench" 20000 365 "$dir/wide-year.db" 1
