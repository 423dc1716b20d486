#!/usr/bin/env bash
# Runs the tests of a build tree as the unprivileged user nobody, in a copy of the tree that
# nobody owns (the tests must not need to write anywhere else), leaving out the tests
# labelled needs_root. Further arguments go to ctest (e.g. -R report).
# Usage: test-as-nobody.sh <build tree> [ctest arguments]
set -euo pipefail
build=$(cd "$1" && pwd)
shift
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
    echo "already unprivileged: the tests above ran as $(id -un)"
    exit 0
fi
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

copy=$(mktemp -d /tmp/sylke-nobody-XXXXXX)
view=$(mktemp -d /tmp/sylke-view-XXXXXX)
trap 'rm -rf "$copy"; rmdir "$view" 2>/dev/null || true' EXIT
# What the tests need of it: their programs and CTest's files, not the objects.
tar -C "$build" --exclude=CMakeFiles --exclude='*.o' --exclude='*.a' -cf - . | tar -C "$copy" -xf -
# CTest's files name the tree by its absolute path.
find "$copy" -name CTestTestfile.cmake -exec sed -i "s|$build|$copy|g" {} +
chown -R 65534:65534 "$copy"
chmod 755 "$copy"

# The tests read their fixtures from the sources, by their path. The first folder on the way
# that nobody may not enter (a clone in root's home folder, mode 700) is covered, in a mount
# namespace of the run's own, by an empty folder that everyone may enter, with the clone bound
# at its own path inside it: the tests find it where they expect it, and nothing else of that
# folder is shown.
blocked=""
path=""
IFS=/ read -ra parts <<<"${top#/}"
for part in "${parts[@]}"; do
    path="$path/$part"
    if ! as_nobody test -x "$path"; then
        blocked=$path
        break
    fi
done

# A mount namespace only where a folder is closed: elsewhere the run needs no such right.
in_namespace=()
if [ -n "$blocked" ] && [ "$blocked" != "$top" ]; then
    in_namespace=(unshare --mount --propagation private)
fi
export top copy view blocked
"${in_namespace[@]}" bash -s -- "$@" <<'RUN'
set -euo pipefail
if [ -n "$blocked" ] && [ "$blocked" != "$top" ]; then
    mount --bind "$top" "$view"
    mount -t tmpfs -o mode=755 sylke-view "$blocked"
    mkdir -p "$top"
    mount --bind "$view" "$top"
fi
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
if ! as_nobody test -r "$top/tests/core" -a -x "$top/tests/core"; then
    echo "WARNING: nobody cannot read $top: tests as nobody skipped" \
         "(the clone's own folder is closed to others: chmod 755 it)" >&2
    exit 0
fi
as_nobody env HOME="$copy" ctest --test-dir "$copy" --output-on-failure -LE needs_root "$@"
RUN
