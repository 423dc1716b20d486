#!/bin/sh
# The drop-in README.md gives to narrow what the service can read: systemd-analyze takes it
# without a warning, and `sylke -auto` with the service's rights (a user of its own with
# CAP_DAC_READ_SEARCH alone, umask 0027) runs in a root made as it makes one: an empty
# read-only tmpfs with the drop-in's binds, /proc and a few devices. There the check concords,
# its report is written, and /etc/shadow is not there to read.
# Usage: narrowed_service_test.sh README.md sylke@.service PROGRAM. Exit 77: cannot run here.
set -eu
readme=$1 unit=$2 program=$3
[ "$(id -u)" = 0 ] || { echo "needs root to build a mount namespace"; exit 77; }
for tool in unshare setpriv systemd-analyze; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done

unshare --mount --propagation private true 2>/dev/null || { echo "no mount namespace here"; exit 77; }

t=$(mktemp -d /tmp/sylke-narrow-XXXXXX)
trap 'rm -rf "$t"' EXIT
chmod 755 "$t"

# The drop-in as README.md shows it, with the pair's folders moved into this test's own.
awk '/^\[Service\]$/ { held = $0; next }
     held != "" && /^TemporaryFileSystem=\/:ro$/ { inside = 1; print held }
     { held = "" }
     inside && /^```/ { exit }
     inside { print }' "$readme" |
    sed -e "s|/etc/sylke/photos|$t/etc|g" -e "s|/srv/photos|$t/src|g" \
        -e "s|/mnt/backup/photos|$t/mir|g" -e "s|/var/lib/sylke/photos|$t/state|g" >"$t/narrow.conf"
grep -q '^TemporaryFileSystem=/:ro$' "$t/narrow.conf" || { echo "no drop-in found in $readme"; exit 1; }

mkdir -p "$t/units/sylke@photos.service.d" "$t/etc" "$t/state"
sed "s|^ExecStart=.*|ExecStart=$program -auto|" "$unit" >"$t/units/sylke@photos.service"
cp "$t/narrow.conf" "$t/units/sylke@photos.service.d/"
said=$(cd "$t/units" && systemd-analyze verify --man=no ./sylke@photos.service 2>&1 || true)
if echo "$said" | grep -q 'narrow.conf'; then
    echo "systemd-analyze finds fault with the drop-in:"; echo "$said"; exit 1
fi

# A pair that concords; the run's user owns the state folder, as StateDirectory= makes it.
for side in src mir; do
    mkdir -p "$t/$side/photos/2026" "$t/$side/docs"
    printf 'a photo' >"$t/$side/photos/2026/a.jpg"
    printf 'a letter' >"$t/$side/docs/b.txt"
done
printf 'source=%s\nmirroir=%s\ntype_sortie=1\nnomfichier=%s/rapport\n' \
    "$t/src" "$t/mir" "$t/state" >"$t/etc/sylke.ini"
chmod 600 "$t/etc/sylke.ini"
chown 61234:61234 "$t/state"

# The root: every bind of the drop-in (a leading "-": skipped when absent), read-only but
# BindPaths=; the program's own folder too, where a package would have it under /usr.
binds=$(sed -n 's/^\(BindReadOnlyPaths\|BindPaths\)=/\1 /p' "$t/narrow.conf" |
    awk '{ for (i = 2; i <= NF; i++) print $1, $i }')
binds="$binds
BindReadOnlyPaths $(dirname "$program")"
root="$t/root"
mkdir "$root"
export root binds program t
out=$(unshare --mount --propagation private sh -eu -c '
    mount -t tmpfs -o mode=755 tmpfs "$root"
    echo "$binds" | while read -r kind path; do
        optional=; case $path in -*) optional=1; path=${path#-};; esac
        if [ ! -e "$path" ]; then [ -n "$optional" ] && continue; echo "missing: $path" >&2; exit 1; fi
        real=$(readlink -f "$path")
        if [ -d "$real" ]; then mkdir -p "$root$path"; else mkdir -p "$root$(dirname "$path")"; : >"$root$path"; fi
        mount --bind "$real" "$root$path"
        [ "$kind" = BindPaths ] || mount -o remount,bind,ro "$root$path"
    done
    mkdir -p "$root/proc" "$root/dev"
    mount -t proc -o hidepid=invisible proc "$root/proc"
    for dev in null zero random urandom; do : >"$root/dev/$dev"; mount --bind "/dev/$dev" "$root/dev/$dev"; done
    mount -o remount,ro "$root"
    as_service="setpriv --reuid=61234 --regid=61234 --clear-groups --inh-caps=-all,+dac_read_search --ambient-caps=-all,+dac_read_search --bounding-set=-all,+dac_read_search"
    if chroot "$root" $as_service cat /etc/shadow >/dev/null 2>&1; then echo "shadow readable"; exit 1; fi
    cd "$t/etc"
    umask 0027
    chroot "$root" sh -c "cd \"$t/etc\" && exec $as_service \"$program\" -auto"
' 2>&1) || { echo "the narrowed run failed:"; echo "$out"; exit 1; }
echo "$out"
echo "$out" | grep -q '^sylke: concordant: ' || { echo "no concordant verdict"; exit 1; }
[ -s "$t/state/rapport.html" ] || { echo "no report written"; exit 1; }
