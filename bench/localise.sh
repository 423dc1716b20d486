#!/usr/bin/env bash
# What the pass that localises differences costs: the whole `sylke -auto` job (file output,
# no display) over the 200,000-file tree against a mirror that lacks one file deep inside,
# next to the same job against an identical mirror (no pass), and du over both roots, warm
# cache, alternating runs.
#   bench/localise.sh [runs]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
runs=${1:-7}
build_release sylke

python3 "$top/bench/make_tree.py" wide "$base/sylke-bench-wide"
python3 "$top/bench/make_tree.py" wide "$base/sylke-bench-wide-mirror"
python3 "$top/bench/make_tree.py" wide "$base/sylke-bench-wide-short"
rm -f "$base/sylke-bench-wide-short/top07/mid023/leaf0031/file0004.dat"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for m in mirror short; do
    mkdir -p "$work/$m"
    printf 'source=%s\nmirroir=%s\ntype_sortie=1\nnomfichier=%s\n' "$base/sylke-bench-wide" \
        "$base/sylke-bench-wide-$m" "$work/$m/rapport" >"$work/$m/sylke.ini"
done
exec env -u DISPLAY -u WAYLAND_DISPLAY python3 - "$runs" "$build/sylke" "$work" "$base" <<'PY'
import os, statistics, subprocess, sys, time
runs, sylke, work, base = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]

def run(cmd, cwd, ok):
    start = time.perf_counter()
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    wall = time.perf_counter() - start
    if p.returncode not in ok:
        raise SystemExit(f"{cmd} in {cwd}: exit {p.returncode}")
    return wall, p.stdout.strip()

du = ["sh", "-c", f"du -s --apparent-size -B1 {base}/sylke-bench-wide/* {base}/sylke-bench-wide-short/*"]
jobs = {"identical mirror": ([sylke, "-auto"], f"{work}/mirror", {0}),
        "one file missing": ([sylke, "-auto"], f"{work}/short", {1}),
        "du": (du, work, {0})}
for cmd, cwd, ok in jobs.values():
    run(cmd, cwd, ok)  # warm the cache
times = {k: [] for k in jobs}
for _ in range(runs):
    for k, (cmd, cwd, ok) in jobs.items():
        times[k].append(run(cmd, cwd, ok)[0])
med = {k: statistics.median(v) for k, v in times.items()}
print(f"localising pass, 200,000-file tree ({runs} alternating runs, warm cache, medians)")
for k, v in med.items():
    print(f"  {k:17s} {v:.3f} s")
print(f"  pass cost: {100 * (med['one file missing'] / med['identical mirror'] - 1):+.1f}% of the whole job")
print("  verdict:", run(*jobs["one file missing"])[1])
PY
