#!/usr/bin/env python3
"""Makes the content-check benchmark pair once: a source of ~2 GB in ~20,000 files of real
bytes (1 KiB to 200 MB) and a mirror that is a byte copy of it but for three files of equal
size that hold other bytes. A marker file tells that a pair is complete."""
import math
import os
import random
import sys

SMALL_FILES = 19_990
BIG_SIZES_MB = [200, 150, 100, 100, 80, 80, 60, 50, 40, 40]
CHANGED = ["f00/d03/p0410.jpg", "f04/d11/p0410.jpg", "f09/d27/p0410.jpg"]
CHANGED_SIZE = 410_000


def plan(rng):
    files = []
    for i in range(SMALL_FILES):
        top, mid = i % 10, (i // 10) % 40
        # sizes spread evenly on a log scale from 1 KiB to 256 KiB
        size = int(1024 * math.exp(rng.uniform(0, math.log(256))))
        files.append((f"f{top:02d}/d{mid:02d}/n{i:05d}.dat", size))
    for i, mb in enumerate(BIG_SIZES_MB):
        files.append((f"f{i % 10:02d}/big/b{i:02d}.bin", mb * 1_000_000))
    files += [(rel, CHANGED_SIZE) for rel in CHANGED]
    return files


def write(path, size, block, start):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as fh:
        left, pos = size, start
        while left:
            piece = block[pos:pos + min(left, 1 << 20)]
            if not piece:
                pos = 0
                continue
            fh.write(piece)
            left -= len(piece)
            pos += len(piece)


def make(base):
    marker = os.path.join(base, ".complete")
    if os.path.exists(marker):
        return
    rng = random.Random(20)
    block = os.urandom(64 << 20)
    src, mir = os.path.join(base, "source"), os.path.join(base, "mirror")
    for rel, size in plan(rng):
        start = rng.randrange(len(block))
        write(os.path.join(src, rel), size, block, start)
        # Copied by writing again, never by reflink: the mirror holds its own bytes.
        if rel in CHANGED:
            start = (start + 4096 + 17) % len(block)
        write(os.path.join(mir, rel), size, block, start)
    open(marker, "w").close()


if __name__ == "__main__":
    make(sys.argv[1])
