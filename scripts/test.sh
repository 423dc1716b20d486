#!/usr/bin/env bash
# Installs what is missing, builds Sylke with its tests and runs them; then runs the
# core and mail tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# threaded scan tests under ThreadSanitizer.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
"$top/scripts/install-deps.sh"

echo "== build and tests"
cmake -S "$top" -B "$top/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build/test" -j"$jobs"
ctest --test-dir "$top/build/test" --output-on-failure -j"$jobs"

echo "== core and mail under ASan+UBSan"
cmake -S "$top" -B "$top/build/asan" -DCMAKE_BUILD_TYPE=Debug -DSYLKE_BUILD_APP=OFF \
    -DSYLKE_SANITIZE=address,undefined >/dev/null
cmake --build "$top/build/asan" -j"$jobs"
ctest --test-dir "$top/build/asan" --output-on-failure -j"$jobs" -L 'core|mail'

echo "== threaded scan tests under TSan"
cmake -S "$top" -B "$top/build/tsan" -DCMAKE_BUILD_TYPE=Debug -DSYLKE_BUILD_APP=OFF \
    -DSYLKE_SANITIZE=thread >/dev/null
cmake --build "$top/build/tsan" -j"$jobs"
ctest --test-dir "$top/build/tsan" --output-on-failure -j"$jobs" -L threads
