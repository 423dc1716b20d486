#!/usr/bin/env bash
# Benchmarks long listings: 20,000 first-level folders in the source and as many in the
# mirror, warm cache.
#  1. the whole unattended job, `sylke -auto` (start-up, scan of both roots, report written to
#     a file, no display), against du run over the same first-level folders;
#  2. the window scanning the same two roots: its wall time and the largest delay of a GUI
#     timer meanwhile (sylke_scan_bench), offscreen, and on Xvfb when xvfb-run is there.
#   bench/listing.sh [runs]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
runs=${1:-5}
build_release sylke sylke_scan_bench

source "$top/bench/auto_common.sh"
auto_compare many "sylke -auto, 20,000 + 20,000 first-level folders" "$runs" 0.6

source="$base/sylke-bench-many"
mirror="$base/sylke-bench-many-mirror"
echo "window, offscreen:"
for _ in 1 2 3; do
    env -u DISPLAY -u WAYLAND_DISPLAY "$build/tools/sylke_scan_bench" "$source" "$mirror" | tail -1
done
if command -v xvfb-run >/dev/null; then
    echo "window, on Xvfb:"
    for _ in 1 2 3; do
        xvfb-run -a env QT_QPA_PLATFORM=xcb "$build/tools/sylke_scan_bench" "$source" "$mirror" |
            tail -1
    done
fi
