#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine and tries what it installed: the
# program (--version, and -auto on a small fixture), the menu entry, the manual page and the
# systemd units. Needs root (or sudo) to install.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
fail() { echo "check-package: $*" >&2; exit 1; }

rm -f "$top"/build/package/sylke_*.deb
cmake --workflow --preset package
debs=("$top"/build/package/sylke_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package, found: ${debs[*]}"
deb=${debs[0]}
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
# Each build from a clone has its own version, so that installing it replaces the last one.
pkg_version=$(dpkg-deb -f "$deb" Version)
if git -C "$top" rev-parse HEAD >/dev/null 2>&1; then
    grep -Eq '^[0-9.]+\+git[0-9]+\.[0-9a-f]+(\.dirty[0-9]{14})?$' <<<"$pkg_version" ||
        fail "package version $pkg_version does not name its commit"
fi
changelog_version=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/sylke/changelog.gz |
    gzip -dc | sed -n '1s/^sylke (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$pkg_version" ] ||
    fail "the changelog says $changelog_version, the package $pkg_version"

echo "-- lintian"
# Findings are printed; only errors fail the check.
lintian_out=$(lintian -I --pedantic "$deb" 2>&1 | grep -v 'running with root privileges' || true)
echo "${lintian_out:-lintian: no findings}"
if grep -q '^E:' <<<"$lintian_out"; then fail "lintian reports errors"; fi

echo "-- install"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --reinstall "$deb" >/dev/null
[ "$(command -v sylke)" = /usr/bin/sylke ] || fail "sylke is not /usr/bin/sylke"

# No display: what cron and systemd give the program. A run that waits for a person ends.
run() { timeout 60 env -u DISPLAY -u WAYLAND_DISPLAY "$@"; }

echo "-- sylke --version"
if timeout 10 env -u DISPLAY -u WAYLAND_DISPLAY sylke --help >/dev/null 2>&1; then
    version=$(run sylke --version)
    echo "$version"
    grep -q "$(sed -n 's/^project(Sylke VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")" \
        <<<"$version" || fail "sylke --version does not give the project's version"
else
    echo "this sylke has no --help/--version yet: skipped"
fi

echo "-- sylke -auto"
work=$(mktemp -d /tmp/sylke-package-XXXXXX)
trap '$sudo rm -rf "$work"' EXIT
mkdir -p "$work/src/photos" "$work/src/docs" "$work/mir/photos" "$work/mir/docs"
head -c 5000 /dev/zero >"$work/src/photos/a.jpg"
head -c 5000 /dev/zero >"$work/mir/photos/a.jpg"
echo note >"$work/src/docs/note.txt"
echo note >"$work/mir/docs/note.txt"
cat >"$work/sylke.ini" <<INI
# file output only
source=$work/src
mirroir=$work/mir
type_sortie=1
nomfichier=rapport
INI
status=0
(cd "$work" && run sylke -auto) || status=$?
[ "$status" -eq 0 ] || fail "sylke -auto on a concordant pair: status $status, not 0"
grep -q photos "$work/rapport.html" || fail "no report with the folder photos in it"
rm "$work/mir/photos/a.jpg"
status=0
(cd "$work" && run sylke -auto) || status=$?
[ "$status" -eq 1 ] || fail "sylke -auto on a mirror with a file missing: status $status, not 1"
echo "status 0 on a concordant pair, 1 once the mirror lacks a 5000-byte file"

# As sylke@.service runs it: a user of no account with CAP_DAC_READ_SEARCH only, over trees
# and a sylke.ini (mode 600, as when it holds a password) that only root may read, writing
# to a folder of its own.
echo "-- sylke -auto as the service runs it"
head -c 5000 /dev/zero >"$work/mir/photos/a.jpg"
mkdir "$work/state"
$sudo chown 61234:61234 "$work/state"
sed -i "s|^nomfichier=.*|nomfichier=$work/state/rapport|" "$work/sylke.ini"
chmod 600 "$work/sylke.ini"
chmod -R go-rwx "$work/src" "$work/mir"
chmod 755 "$work"
status=0
(cd "$work" && run $sudo setpriv --reuid=61234 --regid=61234 --clear-groups \
    --inh-caps=-all,+dac_read_search --ambient-caps=-all,+dac_read_search \
    --bounding-set=-all,+dac_read_search sylke -auto) || status=$?
[ "$status" -eq 0 ] || fail "sylke -auto with the service's rights: status $status, not 0"
[ -f "$work/state/rapport.html" ] || fail "sylke -auto with the service's rights wrote no report"
echo "status 0, report written"

# Its metrics into a collector folder set up as the README says: root's, of a group that the
# service joins (SupplementaryGroups=), mode 2775; with the service's umask the file stays
# readable by the collector.
echo "-- metrics into the collector's folder with the service's rights"
mkdir "$work/textfile"
$sudo chown 0:61235 "$work/textfile"
$sudo chmod 2775 "$work/textfile"
echo "prometheus=$work/textfile/sylke.prom" >>"$work/sylke.ini"
status=0
(cd "$work" && run $sudo setpriv --reuid=61234 --regid=61234 --groups=61235 \
    --inh-caps=-all,+dac_read_search --ambient-caps=-all,+dac_read_search \
    --bounding-set=-all,+dac_read_search sh -c 'umask 0027 && exec sylke -auto') || status=$?
[ "$status" -eq 0 ] || fail "sylke -auto writing its metrics with the service's rights: status $status"
[ "$(stat -c %a "$work/textfile/sylke.prom")" = 644 ] ||
    fail "the metrics file is not mode 644: $(stat -c %a "$work/textfile/sylke.prom")"
echo "status 0, metrics written, mode 644"

echo "-- menu entry"
# Hints pass (two main categories, Utility and System, are what we want).
out=$(desktop-file-validate /usr/share/applications/sylke.desktop 2>&1) ||
    fail "desktop-file-validate: $out"
if grep -v ': hint: ' <<<"$out" | grep -q .; then fail "desktop-file-validate: $out"; fi
[ -f /usr/share/icons/hicolor/48x48/apps/sylke.png ] || fail "no 48x48 icon"

echo "-- manual page"
page=/usr/share/man/man1/sylke.1.gz
man_check=yes
if [ ! -f "$page" ]; then
    man_check=no
    # Slim Debian images tell dpkg to leave manual pages out: check the packaged one.
    dpkg-deb -x "$deb" "$work/deb"
    page="$work/deb/usr/share/man/man1/sylke.1.gz"
    echo "dpkg left the manual page out (path-exclude?); checking the packaged one"
fi
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "manual page warnings: $warnings"
man -l "$page" 2>/dev/null | grep -q 'type_sortie' || fail "manual page renders without its keys"

echo "-- systemd units"
for unit in /usr/lib/systemd/system/sylke@.service /usr/lib/systemd/system/sylke@.timer; do
    [ -f "$unit" ] || fail "$unit missing"
done
# verify warns (unknown keys, bad values) on stderr with status 0: any output fails.
# It also looks up Documentation=man:sylke(1), unless dpkg left the page out.
out=$(cd "$work" && systemd-analyze verify --man="$man_check" sylke@check.service \
    sylke@check.timer 2>&1) ||
    fail "systemd-analyze verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify: $out"
# The service as closed as the run allows (the build's test dist_service_hardening checks the
# same on the unit before it is installed).
out=$(cd "$work" && systemd-analyze security --offline=true --threshold=17 --no-pager \
    sylke@check.service 2>&1) || fail "systemd-analyze security: $(tail -n 1 <<<"$out")"
tail -n 1 <<<"$out"
echo "package checked"
