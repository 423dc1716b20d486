#!/usr/bin/env python3
"""Times walks of trees reached through sshfs, a fresh mount for every run so that nothing is
cached, and prints wall times side by side: sylke's walk with its own pool, with fixed pools,
and du run 16-wide over the first-level folders. Run by latency.sh inside its own network
namespace.
    latency_run.py --bench BIN --port PORT --key KEY --trees BASE --runs N [--tree NAME ...]
                   [--sshfs-options OPTS] [--only CONFIG,...]"""
import argparse
import os
import shlex
import statistics
import subprocess
import tempfile
import time

FIXED = [2, 4, 8, 16, 32]


def mount(remote, at, port, key, options):
    subprocess.run(["sshfs", f"root@127.0.0.1:{remote}", at, "-p", str(port),
                    "-o", f"IdentityFile={key},StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,"
                          "LogLevel=ERROR,BatchMode=yes" + (f",{options}" if options else "")],
                   check=True)


def unmount(at):
    for cmd in (["fusermount3", "-u", at], ["fusermount", "-u", at], ["umount", "-l", at]):
        try:
            if subprocess.run(cmd, stderr=subprocess.DEVNULL).returncode == 0:
                return
        except FileNotFoundError:
            pass


def timed(cmd, env, at):
    start = time.perf_counter()
    proc = subprocess.run(cmd, shell=True, env=env, cwd=at, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    if proc.returncode != 0:
        raise SystemExit(f"failed: {cmd}\n{proc.stderr}")
    return wall, proc.stderr


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--trees", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--tree", action="append")
    ap.add_argument("--label", default="")
    ap.add_argument("--sshfs-options", default="")
    ap.add_argument("--only", default="", help="the configurations to run, comma-separated")
    a = ap.parse_args()
    at = tempfile.mkdtemp(prefix="sylke-latency-mnt-")
    bench = shlex.quote(a.bench)
    configs = [("default", f"{bench} {at}", {"SYLKE_WALK_BENCH_VERBOSE": "1"})]
    configs += [(f"fixed {n}", f"{bench} {at}", {"SYLKE_WALK_THREADS": str(n)}) for n in FIXED]
    # The same first-level folders a walk gets, 16 at a time.
    configs.append(("du 16-wide", f"find {at} -mindepth 1 -maxdepth 1 -type d -print0 | "
                                  "xargs -0 -P16 -n1 du -s --apparent-size -B1", {}))
    if a.only:
        configs = [c for c in configs if c[0] in a.only.split(",")]
    print(f"latency benchmark {a.label}: {a.runs} runs each, fresh sshfs mount per run, medians")
    print(f"sshfs options: {a.sshfs_options or '(none)'}")
    for tree in a.tree or ["photo", "deep"]:
        walls = {name: [] for name, _, _ in configs}
        peaks = []
        for _ in range(a.runs):
            for name, cmd, extra in configs:  # interleaved, so a slow moment hits all alike
                mount(os.path.join(a.trees, tree), at, a.port, a.key, a.sshfs_options)
                try:
                    wall, err = timed(cmd, {**os.environ, **extra}, at)
                finally:
                    unmount(at)
                walls[name].append(wall)
                if "peak threads" in err:
                    peaks.append(err.split("peak threads")[1].split()[0])
        med = {name: statistics.median(w) for name, w in walls.items()}
        best_name = min((n for n in med if n.startswith("fixed")), key=med.get, default="default")
        best, du = med[best_name], med.get("du 16-wide", med[best_name])
        print(f"\n{tree}: best fixed pool is {best_name}; default pool peaked at "
              f"{', '.join(peaks)} threads")
        print(f"  {'':12} {'wall s':>8} {'/best fixed':>12} {'/du 16-wide':>12}")
        for name, _, _ in configs:
            print(f"  {name:12} {med[name]:8.3f} {med[name] / best:11.2f}x {med[name] / du:11.2f}x")
    os.rmdir(at)


if __name__ == "__main__":
    main()
