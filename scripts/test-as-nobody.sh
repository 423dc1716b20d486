#!/usr/bin/env bash
# Runs the tests of a build tree as the unprivileged user nobody, in a copy of the tree that
# nobody owns (the tests must not need to write anywhere else), leaving out the tests
# labelled needs_root. Usage: test-as-nobody.sh <build tree>
set -euo pipefail
build=$(cd "$1" && pwd)
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
    echo "already unprivileged: the tests above ran as $(id -un)"
    exit 0
fi
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
# The tests read their fixtures from the source tree.
if ! as_nobody test -r "$top/tests/core" -a -x "$top/tests/core"; then
    echo "WARNING: nobody cannot read $top: tests as nobody skipped" \
         "(clone under a folder that others may enter, e.g. /opt or /srv)" >&2
    exit 0
fi

copy=$(mktemp -d /tmp/sylke-nobody-XXXXXX)
trap 'rm -rf "$copy"' EXIT
# What the tests need of it: their programs and CTest's files, not the objects.
tar -C "$build" --exclude=CMakeFiles --exclude='*.o' --exclude='*.a' -cf - . | tar -C "$copy" -xf -
# CTest's files name the tree by its absolute path.
find "$copy" -name CTestTestfile.cmake -exec sed -i "s|$build|$copy|g" {} +
chown -R 65534:65534 "$copy"
chmod 755 "$copy"
as_nobody env HOME="$copy" ctest --test-dir "$copy" --output-on-failure -LE needs_root
