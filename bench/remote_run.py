#!/usr/bin/env python3
"""Times `sylke -auto` in two folders, alternately: one whose sylke.ini names the mirror on
this machine, one whose mirror is the same copy reached over ssh:// through the delaying relay.
Prints the medians of wall and CPU time (user+sys of sylke and its ssh client, from wait4: the
far side's walk runs under sshd, outside it), their ratios, the bytes that crossed the link per
run as the relay counted them, and whether the remote wall time meets FACTOR x the yardstick
+ PLUS s. The yardstick is the local run, or with --read the slowest of reading each tree
named whole (find | xargs cat), as the content check must at least do on each side."""
import argparse
import os
import statistics
import subprocess
import time


def timed(cmd, cwd=None, expect=None):
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, cwd=cwd, shell=isinstance(cmd, str),
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if expect is not None and code != expect:
        raise SystemExit(f"{cmd} in {cwd}: status {code}, {expect} expected\n{err.decode()}")
    return wall, usage.ru_utime + usage.ru_stime


def counted(count_file, before):
    """The bytes of the connection that ended after `before` lines: (to the far side, back)."""
    for _ in range(100):
        lines = open(count_file).read().split("\n")[:-1] if os.path.exists(count_file) else []
        if len(lines) > before:
            up, down = lines[before].split()
            return int(up), int(down)
        time.sleep(0.05)
    raise SystemExit("the relay counted no connection")


def lines_of(count_file):
    return len(open(count_file).read().split("\n")[:-1]) if os.path.exists(count_file) else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sylke", required=True)
    ap.add_argument("--local", required=True, help="folder whose sylke.ini has the local mirror")
    ap.add_argument("--remote", required=True, help="folder whose sylke.ini has the ssh:// one")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--status", type=int, default=0)
    ap.add_argument("--count", required=True, help="the relay's count file")
    ap.add_argument("--folders", type=int, default=0, help="first-level folders, for bytes per folder")
    ap.add_argument("--session", type=int, default=0,
                    help="bytes of an ssh session that runs nothing, both ways, left out per folder")
    ap.add_argument("--factor", type=float, default=1.0)
    ap.add_argument("--plus", type=float, default=0.0)
    ap.add_argument("--read", action="append", default=[], help="a tree read whole as yardstick")
    ap.add_argument("--label", default="")
    a = ap.parse_args()

    auto = [a.sylke, "-auto"]
    timed(auto, a.local, a.status)  # warm the cache
    local, remote, read, sent = [], [], [], []
    for _ in range(a.runs):
        local.append(timed(auto, a.local, a.status))
        before = lines_of(a.count)
        remote.append(timed(auto, a.remote, a.status))
        sent.append(counted(a.count, before))
        if a.read:
            read.append(max((timed(f"find '{t}' -type f -print0 | xargs -0 cat >/dev/null")
                             for t in a.read), key=lambda r: r[0]))

    def med(runs, i):
        return statistics.median(r[i] for r in runs)

    lw, lc, rw, rc = med(local, 0), med(local, 1), med(remote, 0), med(remote, 1)
    up, down = med(sent, 0), med(sent, 1)
    print(f"{a.label}  ({a.runs} alternating runs, warm cache, medians)")
    print(f"  local mirror   {lw:8.3f} s wall  {lc:7.3f} s cpu")
    print(f"  over ssh://    {rw:8.3f} s wall  {rc:7.3f} s cpu (this side: sylke + ssh)")
    print(f"  ratio remote/local: wall {rw / lw:.2f}x  cpu {rc / max(lc, 1e-6):.2f}x")
    print(f"  link: {up:,.0f} bytes out, {down:,.0f} bytes back per run", end="")
    print(f", {(up + down - a.session) / a.folders:,.0f} per first-level folder beyond the"
          f" session's own {a.session:,}" if a.folders else "")
    yard, what = lw, "local"
    if a.read:
        yard, what = med(read, 0), "slower side's read"
        print(f"  slower side's read (cat)  {yard:8.3f} s wall  ratio remote/read {rw / yard:.2f}x")
    limit = a.factor * yard + a.plus
    met = "met" if rw <= limit else "MISSED"
    print(f"  target remote <= {a.factor:g} x {what} + {a.plus:g} s = {limit:.2f} s: {met}")


if __name__ == "__main__":
    main()
