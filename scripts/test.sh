#!/usr/bin/env bash
# Installs what is missing, checks that the C++ sources are formatted as .clang-format says and
# that every include points down a layer (docs/ARCHITECTURE.md), then builds and runs every
# test suite through the CMake presets:
#   test     the program and all its tests;
#   asan     the Qt-free parts (core, mail, delivery, the settings reader, the unattended run)
#            under AddressSanitizer + UBSan;
#   tsan     every test labelled "threads" under ThreadSanitizer, the window's included (only
#            their targets are built; Qt is uninstrumented: tests/tsan-qt.supp and
#            tests/app/tsan_qt_handover.cpp say why);
# then a short run of each fuzz target (scripts/fuzz.sh, clang's libFuzzer), the tests of
# "test" again as the unprivileged user nobody, and the Debian package:
# built, installed on this machine and tried as installed.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
"$top/scripts/install-deps.sh" --package
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

echo "== format and layers"
bash "$top/scripts/check-format.sh"
bash "$top/scripts/check-layers.sh"

for preset in test asan tsan; do
    echo "== $preset"
    cmake --workflow --preset "$preset"
done

echo "== fuzz targets, a few seconds each"
bash "$top/scripts/fuzz.sh" 5

echo "== tests as nobody"
bash "$top/scripts/test-as-nobody.sh" "$top/build/test"

echo "== package"
bash "$top/scripts/check-package.sh"
