#!/usr/bin/env python3
"""Runs two commands alternately, warm cache, and prints medians, their ratio, CPU time and
peak memory."""
import argparse
import os
import shlex
import statistics
import subprocess
import tempfile
import time


def run(cmd):
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, shell=True, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        raise SystemExit(f"failed: {cmd}")
    return wall, usage.ru_utime + usage.ru_stime


def peak_kib(cmd):
    """Peak resident memory of one run, as GNU time sees the command itself."""
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run(f"/usr/bin/time -f %M -o {out.name} {cmd}", shell=True, check=True,
                       stdout=subprocess.DEVNULL)
        return int(out.read().split()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--root")
    ap.add_argument("--sylke", required=True)
    ap.add_argument("--du", required=True)
    ap.add_argument("--label", default="walk")
    a = ap.parse_args()
    run(a.du)  # warm the cache
    run(a.sylke)
    res = {"sylke": [], "du": []}
    for _ in range(a.runs):
        res["sylke"].append(run(a.sylke))
        res["du"].append(run(a.du))

    def med(name, i):
        return statistics.median(r[i] for r in res[name])

    s_wall, d_wall = med("sylke", 0), med("du", 0)
    s_cpu, d_cpu = med("sylke", 1), med("du", 1)
    s_rss = peak_kib(a.sylke)
    d_rss = peak_kib(a.du)
    print(f"{a.label}: {a.root}  ({a.runs} alternating runs, warm cache, medians)")
    print(f"  sylke {s_wall:.3f} s wall  {s_cpu:.3f} s cpu  peak {s_rss / 1024:.1f} MiB")
    print(f"  du    {d_wall:.3f} s wall  {d_cpu:.3f} s cpu  peak {d_rss / 1024:.1f} MiB")
    print(f"  ratio sylke/du: wall {s_wall / d_wall:.2f}x  cpu {s_cpu / d_cpu:.2f}x")


if __name__ == "__main__":
    main()
