#!/usr/bin/env python3
"""Runs two commands alternately, warm cache (or cold: the kernel's caches dropped before each
run), and prints medians, their ratio, CPU time and peak memory, and whether the wall-time ratio
meets a target when one is given."""
import argparse
import os
import shlex
import statistics
import subprocess
import tempfile
import time


def drop_caches():
    """Empties the page, dentry and inode caches, so that the next run reads the disk."""
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def run(cmd, cold=False, expect=0):
    if cold:
        drop_caches()
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, shell=True, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != expect:
        raise SystemExit(f"failed: {cmd}")
    return wall, usage.ru_utime + usage.ru_stime


def peak_kib(cmd, expect=0):
    """Peak resident memory of one run, as GNU time sees the command itself."""
    with tempfile.NamedTemporaryFile("r") as out:
        done = subprocess.run(f"/usr/bin/time -f %M -o {out.name} {cmd}", shell=True,
                              stdout=subprocess.DEVNULL)
        if done.returncode != expect:
            raise SystemExit(f"failed: {cmd}")
        return int(out.read().split()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--root")
    ap.add_argument("--sylke", required=True)
    ap.add_argument("--du", required=True)
    ap.add_argument("--label", default="walk")
    ap.add_argument("--cold", action="store_true",
                    help="drop the kernel's caches before each run (root only)")
    ap.add_argument("--status", type=int, default=0,
                    help="the exit status sylke must end with (1: the trees differ)")
    ap.add_argument("--target", type=float,
                    help="the wall-time ratio sylke/du that the run should not pass")
    a = ap.parse_args()
    if a.cold and not os.access("/proc/sys/vm/drop_caches", os.W_OK):
        raise SystemExit("--cold: /proc/sys/vm/drop_caches is not writable (root only)")
    if not a.cold:
        run(a.du)  # warm the cache
        run(a.sylke, expect=a.status)
    res = {"sylke": [], "du": []}
    for _ in range(a.runs):
        res["sylke"].append(run(a.sylke, a.cold, a.status))
        res["du"].append(run(a.du, a.cold))

    def med(name, i):
        return statistics.median(r[i] for r in res[name])

    s_wall, d_wall = med("sylke", 0), med("du", 0)
    s_cpu, d_cpu = med("sylke", 1), med("du", 1)
    s_rss = peak_kib(a.sylke, a.status)
    d_rss = peak_kib(a.du)
    cache = "cold cache" if a.cold else "warm cache"
    print(f"{a.label}: {a.root}  ({a.runs} alternating runs, {cache}, medians)")
    print(f"  sylke {s_wall:.3f} s wall  {s_cpu:.3f} s cpu  peak {s_rss / 1024:.1f} MiB")
    print(f"  du    {d_wall:.3f} s wall  {d_cpu:.3f} s cpu  peak {d_rss / 1024:.1f} MiB")
    print(f"  ratio sylke/du: wall {s_wall / d_wall:.2f}x  cpu {s_cpu / d_cpu:.2f}x")
    if a.target is not None:
        met = "met" if s_wall / d_wall <= a.target else "MISSED"
        print(f"  target wall <= {a.target:.2f}x du: {met}")


if __name__ == "__main__":
    main()
