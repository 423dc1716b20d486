#!/usr/bin/env bash
# The layer check passes on the tree as it is, and names the file of an include that points up.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bash "$top/scripts/check-layers.sh" "$top"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for part in text mail core delivery settings run app; do mkdir -p "$work/$part"; done
printf '#include "core/scan_result.h"\n#include "text/text.h"\n' >"$work/delivery/ok.cpp"
printf '#include "text/text.h"\n#include "run/auto_mode.h"\n' >"$work/core/up.h"
if bash "$top/scripts/check-layers.sh" "$work" 2>"$work/said"; then
    echo "an include from core up to run passed" >&2
    exit 1
fi
grep -qx "$work/core/up.h:2: core includes run/auto_mode.h, which is not below it" "$work/said" ||
    { echo "unexpected report:" >&2; cat "$work/said" >&2; exit 1; }
[ "$(wc -l <"$work/said")" -eq 1 ] || { echo "more than the one fault said" >&2; exit 1; }
echo "layers: 2 passed, 0 failed"
