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

source="$base/sylke-bench-many"
mirror="$base/sylke-bench-many-mirror"
python3 "$top/bench/make_tree.py" many "$source"
python3 "$top/bench/make_tree.py" many "$mirror"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# du is given the first-level folders as a list: 40,000 names would not fit a command line.
find "$source" "$mirror" -mindepth 1 -maxdepth 1 -type d -print0 >"$work/folders"
cat >"$work/sylke.ini" <<INI
source=$source
mirroir=$mirror
type_sortie=1
nomfichier=$work/rapport
serveur_smtp=unused.invalid
email=unused@invalid
INI
(
    cd "$work"
    # The two trees are alike, so a concordant run exits 0; anything else is a failure here.
    env -u DISPLAY -u WAYLAND_DISPLAY python3 "$top/bench/compare.py" --runs "$runs" \
        --label "sylke -auto, 20,000 + 20,000 first-level folders" --root "$source{,-mirror}" \
        --sylke "$build/sylke -auto" \
        --du "du -s --apparent-size -B1 --files0-from=$work/folders"
)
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
