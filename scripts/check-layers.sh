#!/usr/bin/env bash
# Fails when a part of Sylke includes a header of a part above it. Layers point one way,
# down: app -> run -> settings, delivery -> core, mail -> text (docs/ARCHITECTURE.md).
set -euo pipefail
top=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}

# What each part may include besides itself.
declare -A allowed=(
    [text]=""
    [mail]="text"
    [core]="text"
    [delivery]="core mail text"
    [settings]="core mail text"
    [run]="settings delivery core mail text"
    [app]="run settings delivery core mail text"
)

status=0
for part in "${!allowed[@]}"; do
    while IFS=: read -r file line included; do
        below=${included%%/*}
        if [ "$below" != "$part" ] && [[ " ${allowed[$part]} " != *" $below "* ]]; then
            echo "$file:$line: $part includes $included, which is not below it" >&2
            status=1
        fi
    done < <(grep -rnoE '^#include "[a-z]+/[^"]+"' "$top/$part" --include='*.h' --include='*.cpp' |
             sed -E 's/#include "([^"]+)"/\1/')
done
exit $status
