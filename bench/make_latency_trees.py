#!/usr/bin/env python3
"""Makes the latency benchmark's trees once (a marker file tells a tree is complete); files are
sized with truncate and take no disk.
    photo: 10 first-level folders of 20 folders of 100 files (an album by year and event)
    deep:  8 first-level folders, each a binary tree 7 levels deep, 8 files in every folder
    make_latency_trees.py BASE"""
import os
import sys


def files(folder, count, seed):
    os.makedirs(folder, exist_ok=True)
    for f in range(count):
        path = os.path.join(folder, f"IMG_{f:04d}.jpg")
        with open(path, "wb") as out:
            out.truncate(100_000 + (seed * 7919 + f * 104729) % 3_000_000)


def photo(root):
    for year in range(10):
        for event in range(20):
            files(os.path.join(root, f"{2016 + year}", f"event-{event:02d}"), 100, year * 20 + event)


def deep(root):
    def grow(folder, depth, seed):
        files(folder, 8, seed)
        if depth < 7:
            grow(os.path.join(folder, "a"), depth + 1, seed * 2)
            grow(os.path.join(folder, "b"), depth + 1, seed * 2 + 1)

    for top in range(8):
        grow(os.path.join(root, f"projet-{top}"), 1, top + 1)


def main():
    base = sys.argv[1]
    for name, make in (("photo", photo), ("deep", deep)):
        root = os.path.join(base, name)
        marker = os.path.join(base, f".{name}-complete")
        if os.path.exists(marker):
            continue
        make(root)
        open(marker, "w").close()


if __name__ == "__main__":
    main()
