#!/usr/bin/env bash
# Peak memory of the whole unattended job, `sylke -auto` (file output, no display), over a
# first-level folder of 1,000,000 files on each side, the mirror lacking one of them: the
# scan, the pass that names the missing file, the report. GNU time's maximum resident set,
# next to du over both roots.
#   bench/memory.sh            (SYLKE_BIN=path uses that build instead of a release one)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
if [ -z "${SYLKE_BIN:-}" ]; then
    build_release sylke
    SYLKE_BIN="$build/sylke"
fi

src="$base/sylke-bench-flat"
mir="$base/sylke-bench-flat-short"
python3 "$top/bench/make_tree.py" flat "$src"
python3 "$top/bench/make_tree.py" flat "$mir"
rm -f "$mir/big/file0765432.dat"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'source=%s\nmirroir=%s\ntype_sortie=1\nnomfichier=%s\n' "$src" "$mir" "$work/rapport" \
    >"$work/sylke.ini"
cd "$work"
peak() { /usr/bin/time -f '%M %e' -o "$work/time" "$@" >"$work/out" 2>/dev/null || true; }
peak env -u DISPLAY -u WAYLAND_DISPLAY "$SYLKE_BIN" -auto
read -r kib secs < <(tail -n 1 "$work/time")
echo "sylke -auto, 1,000,000 files a side, one missing: peak $((kib / 1024)) MiB, ${secs} s"
echo "  verdict: $(cat "$work/out")"
peak du -s --apparent-size -B1 "$src" "$mir"
read -r kib secs < <(tail -n 1 "$work/time")
echo "du over both roots: peak $((kib / 1024)) MiB, ${secs} s"
