#!/usr/bin/env bash
# Benchmarks the content check against diff -rq and cat on a ~2 GB pair of trees in ~20,000
# files of real bytes (1 KiB to 200 MB), the mirror differing in three files of equal size.
#   bench/content.sh [runs]      (as root: the cold-cache figures drop the page cache)
# The trees go to $SYLKE_BENCH_DIR (default /var/tmp) and are deleted at the end unless
# SYLKE_BENCH_KEEP=1. Prints figures side by side; it asserts nothing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
base="${SYLKE_BENCH_DIR:-/var/tmp}/sylke-content-bench"
runs=${1:-3}
build_release sylke_content_bench
check="$build/bench/sylke_content_bench"
src="$base/source" mir="$base/mirror"

now() { date +%s%N; }
# Milliseconds of one run of the command.
ms() { local s; s=$(now); "$@" >/dev/null 2>&1 || true; echo $((($(now) - s) / 1000000)); }
# The best of $runs.
best() {
    local b=999999999 t
    for _ in $(seq "$runs"); do t=$(ms "$@"); ((t < b)) && b=$t; done
    echo "$b"
}
ratio() { python3 -c "print(f'{$1 / max($2, 1):.2f}')"; }
drop() { sync; echo 3 >/proc/sys/vm/drop_caches; }
cold() { drop; ms "$@"; }
cat_both() {
    find "$src" -type f -print0 | xargs -0 cat >/dev/null &
    find "$mir" -type f -print0 | xargs -0 cat >/dev/null
    wait
}
# MiB of the two trees in the page cache.
cached() {
    find "$base" -type f -print0 | xargs -0 fincore -b -n -o RES |
        awk '{s += $1} END {printf "%d", s / 1048576}'
}

s=$(now)
python3 "$top/bench/make_content_tree.py" "$base"
echo "trees made (or found) in $((($(now) - s) / 1000000000)) s: $(du -sh "$src" | cut -f1) per side," \
    "$(find "$src" -type f | wc -l) files"

echo "== N=1, warm cache (best of $runs)"
cat_both
w_diff=$(best diff -rq "$src" "$mir")
w_n1=$(best "$check" "$src" "$mir" 1 0)
printf '%-28s %8s ms\n' "diff -rq" "$w_diff" "sylke N=1" "$w_n1"
echo "sylke / diff -rq: $(ratio "$w_n1" "$w_diff")"
"$check" "$src" "$mir" 1 0 | sed 's/^/  /' || true

if [ -w /proc/sys/vm/drop_caches ]; then
    echo "== N=1, cold cache (one run each)"
    c_diff=$(cold diff -rq "$src" "$mir")
    c_cat=$(cold cat_both)
    c_n1=$(cold "$check" "$src" "$mir" 1 0)
    left=$(cached)
    c_r2=$(cold "$check" "$src" "$mir" 1 0 --readers=2)
    c_idle=$(cold "$check" "$src" "$mir" 1 0 --idle)
    drop
    diff -rq "$src" "$mir" >/dev/null || true
    left_diff=$(cached)
    printf '%-28s %8s ms\n' "diff -rq" "$c_diff" "cat both trees in parallel" "$c_cat" \
        "sylke N=1" "$c_n1" "sylke N=1, 2 readers" "$c_r2" "sylke N=1, idle I/O class" "$c_idle"
    echo "sylke / diff -rq: $(ratio "$c_n1" "$c_diff"), sylke / cat: $(ratio "$c_n1" "$c_cat")"
    echo "page cache the trees hold after a cold run: sylke $left MiB, diff -rq $left_diff MiB"
else
    echo "== cold cache skipped: run as root to drop the page cache"
fi

echo "== N=30 against N=1, warm cache"
cat_both
w_n1=$(best "$check" "$src" "$mir" 1 0)
total=0 worst=0 worst_slice=
found=$(mktemp)
for k in $(seq 0 29); do
    s=$(now)
    out=$("$check" "$src" "$mir" 30 "$k" || true)
    t=$((($(now) - s) / 1000000))
    echo "$out" >>"$found"
    total=$((total + t))
    if ((t > worst)); then worst=$t worst_slice=$(head -1 <<<"$out"); fi
done
w_walk=$(best "$check" "$src" "$mir" 1000 0)
printf '%-28s %8s ms\n' "sylke N=1" "$w_n1" "sylke N=30, mean of 30" "$((total / 30))" \
    "sylke N=30, slowest of 30" "$worst" "sylke N=1000 (~ the walk)" "$w_walk"
echo "N=30 slowest / N=1: $(ratio "$worst" "$w_n1") (bound: 1/20 = 0.05 plus the walk)"
echo "the slowest: $worst_slice"
echo "files found over the 30 slices:"
grep '^differs' "$found" | sort | uniq -c | sed 's/^/  /'
rm -f "$found"

if [ "${SYLKE_BENCH_KEEP:-0}" != 1 ]; then rm -rf "$base"; fi
