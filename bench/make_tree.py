#!/usr/bin/env python3
"""Makes a benchmark tree once (a marker file tells it is complete)."""
import os
import sys

SHAPES = {
    # first-level folders, folders per level below them, files per leaf folder
    "wide": dict(top=10, mid=40, leaf=50, files=10),
    "single": dict(top=1, mid=1, leaf=1000, files=1000),
    # a listing of 20,000 rows: many first-level folders, little below each
    "many": dict(top=20000, mid=1, leaf=1, files=2),
    # the same with one more file in every first-level folder: a mirror where every row differs
    "many-extra": dict(top=20000, mid=1, leaf=1, files=2, extra=True),
}

# Every file gets a time from its place, so that two trees of one shape are copies of each
# other, times included, as `cp -a` leaves them.
FIXED_TIME = 1_700_000_000
# Trees made before their files had fixed times are made again.
MARKER = ".complete-timed"


def done(root):
    marker = os.path.join(root, MARKER)
    with open(marker, "w"):
        pass
    os.utime(marker, (FIXED_TIME, FIXED_TIME))


# One first-level folder of 1,000,000 files: the memory a run needs grows with the biggest
# folder it compares, not with the tree.
FLAT_FILES = 1_000_000


def make_flat(root):
    if os.path.exists(os.path.join(root, MARKER)):
        return
    folder = os.path.join(root, "big")
    os.makedirs(folder, exist_ok=True)
    for f in range(FLAT_FILES):
        fd = os.open(os.path.join(folder, f"file{f:07d}.dat"), os.O_CREAT | os.O_WRONLY, 0o644)
        os.ftruncate(fd, (f * 7919) % 100_000)
        os.utime(fd, (FIXED_TIME + f, FIXED_TIME + f))
        os.close(fd)
    done(root)


def make(shape, root):
    if os.path.exists(os.path.join(root, MARKER)):
        return
    s = SHAPES[shape]
    for t in range(s["top"]):
        top = os.path.join(root, f"top{t:05d}" if s["top"] > 100 else f"top{t:02d}")
        for m in range(s["mid"]):
            for l in range(s["leaf"]):
                leaf = os.path.join(top, f"mid{m:03d}", f"leaf{l:04d}")
                os.makedirs(leaf, exist_ok=True)
                for f in range(s["files"]):
                    path = os.path.join(leaf, f"file{f:04d}.dat")
                    with open(path, "wb") as fh:
                        fh.truncate((f * 7919 + l * 104729) % 1_000_000)
                        os.utime(fh.fileno(), (FIXED_TIME + f, FIXED_TIME + f))
        if s.get("extra"):
            with open(os.path.join(top, "extra.dat"), "wb") as fh:
                fh.write(b"x")
                fh.flush()
                os.utime(fh.fileno(), (FIXED_TIME, FIXED_TIME))
    done(root)


if __name__ == "__main__":
    if sys.argv[1] == "flat":
        make_flat(sys.argv[2])
    else:
        make(sys.argv[1], sys.argv[2])
