#!/usr/bin/env python3
"""Makes the remote benchmark's large pair once: 200,000 files (sized with truncate, taking no
disk) in 20 first-level folders of 100 folders of 100 files, and its mirror, a real copy
(cp -a --sparse=always: hard links would flatter nothing here, but a copy is what a backup is).
The photo-like pair reuses make_latency_trees.py's tree and gets its copy here too. A marker
file tells that a tree is complete.
    make_remote_trees.py BASE LATENCY_BASE"""
import os
import subprocess
import sys


def big(root):
    for top in range(20):
        for mid in range(100):
            folder = os.path.join(root, f"serie-{top:02d}", f"lot-{mid:03d}")
            os.makedirs(folder, exist_ok=True)
            for f in range(100):
                with open(os.path.join(folder, f"f{f:03d}.raw"), "wb") as out:
                    out.truncate(4096 + (top * 7919 + mid * 104729 + f * 31) % 5_000_000)


def once(marker, make):
    if not os.path.exists(marker):
        make()
        open(marker, "w").close()


def copy(source, mirror):
    subprocess.run(["rm", "-rf", mirror], check=True)
    subprocess.run(["cp", "-a", "--sparse=always", source, mirror], check=True)


def main():
    base, latency = sys.argv[1], sys.argv[2]
    os.makedirs(base, exist_ok=True)
    big_root = os.path.join(base, "big")
    once(os.path.join(base, ".big-complete"), lambda: big(big_root))
    once(os.path.join(base, ".big-mirror-complete"),
         lambda: copy(big_root, os.path.join(base, "big-mirror")))
    once(os.path.join(base, ".photo-mirror-complete"),
         lambda: copy(os.path.join(latency, "photo"), os.path.join(base, "photo-mirror")))


if __name__ == "__main__":
    main()
