#!/usr/bin/env bash
# Benchmarks the folder walk against du, warm cache, on a generated tree.
#   bench/walk.sh [wide|single] [runs]
#   wide:   ~200,000 files in ~20,000 folders under 10 first-level folders (default)
#   single: 1,000,000 files in 1,000 folders under ONE first-level folder
# Files are sized with truncate: the tree takes no disk beyond its inodes.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
shape=${1:-wide}
runs=${2:-7}
build="$top/build/bench"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSYLKE_BUILD_APP=OFF -DSYLKE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target sylke_walk_bench -j"$(nproc)" >/dev/null

tree="${SYLKE_BENCH_DIR:-/tmp}/sylke-bench-$shape"
python3 "$top/bench/make_tree.py" "$shape" "$tree"
exec python3 "$top/bench/compare.py" --runs "$runs" --root "$tree" \
    --sylke "$build/bench/sylke_walk_bench $tree" \
    --du "du -s --apparent-size -B1 $tree/*"
