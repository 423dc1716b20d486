#!/usr/bin/env bash
# Benchmarks the whole unattended job, `sylke -auto` (start-up, scan of both roots, report
# written to a file, no display), against du run over the same first-level folders of both
# roots, warm cache.
#   bench/auto.sh [runs]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
runs=${1:-7}
build_release sylke

python3 "$top/bench/make_tree.py" wide "$base/sylke-bench-wide"
python3 "$top/bench/make_tree.py" wide "$base/sylke-bench-wide-mirror"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/sylke.ini" <<INI
source=$base/sylke-bench-wide
mirroir=$base/sylke-bench-wide-mirror
type_sortie=1
nomfichier=$work/rapport
serveur_smtp=unused.invalid
email=unused@invalid
INI
cd "$work"
# The two trees are alike, so a concordant run exits 0; anything else is a failure here.
exec env -u DISPLAY -u WAYLAND_DISPLAY python3 "$top/bench/compare.py" --runs "$runs" \
    --label "sylke -auto" --root "$base/sylke-bench-wide{,-mirror}" \
    --sylke "$build/sylke -auto" \
    --du "du -s --apparent-size -B1 $base/sylke-bench-wide/* $base/sylke-bench-wide-mirror/*"
