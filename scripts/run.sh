#!/usr/bin/env bash
# Installs what is missing, builds Sylke (preset "release") and runs it from the current
# folder, where it looks for "sylke.ini". Arguments are passed on, e.g. -auto.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/scripts/install-deps.sh" >&2
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
(cd "$top" && cmake --workflow --preset release) >/dev/null
exec "$top/build/release/sylke" "$@"
