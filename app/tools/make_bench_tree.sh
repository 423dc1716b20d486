#!/usr/bin/env bash
# Makes a benchmark tree: 10 first-level folders, 20,000 folders and 200,000 sparse files
# below them (made with truncate, so the tree costs no data blocks). Usage: make_bench_tree.sh DIR
set -euo pipefail
root=${1:?usage: make_bench_tree.sh DIR}
mkdir -p "$root"
cd "$root"
for top in $(seq -w 0 9); do
    for d in $(seq -w 0 1999); do echo "top$top/d${d:0:2}/f$d"; done
done | awk -F/ '{print $1"/"$2} {print}' | sort -u | xargs mkdir -p
# 10 files per leaf folder, sizes varying by name.
find . -mindepth 3 -type d | while read -r dir; do
    for f in 0 1 2 3 4 5 6 7 8 9; do echo "$dir/file$f"; done
done | xargs truncate -s 12345
find . -mindepth 3 -name 'file3' | xargs truncate -s 7000000
