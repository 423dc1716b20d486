#!/usr/bin/env bash
# Installs what is missing, builds Sylke (Release) and runs it from the current folder,
# where it looks for "sylke.ini". Arguments are passed on, e.g. -auto.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/scripts/install-deps.sh" >&2
cmake -S "$top" -B "$top/build/release" -DCMAKE_BUILD_TYPE=Release -DSYLKE_BUILD_TESTS=OFF >/dev/null
cmake --build "$top/build/release" --target sylke -j"$(nproc)" >/dev/null
exec "$top/build/release/sylke" "$@"
