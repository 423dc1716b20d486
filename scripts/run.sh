#!/usr/bin/env bash
# Installs what is missing, builds Sylke (preset "release") and runs it from the current
# folder, where it looks for "sylke.ini". Arguments are passed on, e.g. -auto.
# What it is doing goes to standard error, a line per step and the build's progress, so that
# standard output stays the program's own.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
say() { echo "run.sh: $*" >&2; }

# Only what building and running need: the tests' packages come with scripts/test.sh.
say "checking the Debian packages that building and running Sylke need"
"$top/scripts/install-deps.sh" --run >&2
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

log=$(mktemp /tmp/sylke-run-XXXXXX.log)
trap 'rm -f "$log"' EXIT
# The whole output is kept for a failure; only the progress lines are shown as they come.
failed() { say "$1 failed:"; cat "$log" >&2; exit 1; }
say "configuring the build in $top/build/release"
(cd "$top" && cmake --preset release) >"$log" 2>&1 || failed "configuring"
if [ -x "$top/build/release/sylke" ]; then
    say "building what changed"
else
    say "building Sylke (a first build takes a minute or more)"
fi
(cd "$top" && cmake --build --preset release 2>&1) | tee -a "$log" |
    { grep --line-buffered -E '^\[ *[0-9]+%\] (Building|Linking)' >&2 || true; } ||
    failed "building"
say "starting $top/build/release/sylke $*"
exec "$top/build/release/sylke" "$@"
