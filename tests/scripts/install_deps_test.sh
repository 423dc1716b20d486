#!/usr/bin/env bash
# scripts/install-deps.sh against a package manager played by small scripts on PATH: which
# packages each mode asks for, and how it waits for a lock that another program holds.
set -uo pipefail
script=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/install-deps.sh
fake=$(mktemp -d /tmp/sylke-install-deps-XXXXXX)
trap 'rm -rf "$fake"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# dpkg-query: the packages named in $fake/installed are installed, no other.
cat >"$fake/dpkg-query" <<'SH'
#!/bin/sh
for p; do :; done
grep -qx "$p" "$FAKE/installed" 2>/dev/null && printf 'install ok installed'
exit 0
SH
# apt-get: logs each call; while $fake/locked holds a number above 0, fails as apt does when
# another program holds the lists' lock, and counts down.
cat >"$fake/apt-get" <<'SH'
#!/bin/sh
echo "$*" >>"$FAKE/calls"
if [ -s "$FAKE/broken" ]; then echo "E: Unable to locate package nothing"; exit 100; fi
n=$(cat "$FAKE/locked" 2>/dev/null || echo 0)
if [ "$n" -gt 0 ]; then
    echo $((n - 1)) >"$FAKE/locked"
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)"
    echo "E: Unable to lock directory /var/lib/apt/lists/"
    exit 100
fi
exit 0
SH
printf '#!/bin/sh\ncat >/dev/null\n' >"$fake/debconf-set-selections"
printf '#!/bin/sh\nexec "$@"\n' >"$fake/sudo"
chmod +x "$fake"/*
export FAKE=$fake PATH="$fake:$PATH" SYLKE_SSHD_OFF=$fake/sshd_not_to_be_run

# Runs the script with `$@`; its output in $fake/out, its status returned.
run() {
    rm -f "$fake/calls" "$fake/out"
    bash "$script" "$@" >"$fake/out" 2>&1
}
installs() { grep '^-o DPkg::Lock::Timeout=[0-9]* install ' "$fake/calls" 2>/dev/null; }
calls() { grep -c "$1" "$fake/calls" 2>/dev/null; }

# Which packages each mode asks for ("-": no option): running needs no test tool.
: >"$fake/installed"
while read -r mode wanted unwanted; do
    if [ "$mode" = - ]; then run; else run "$mode"; fi || fail "$mode: status $?: $(cat "$fake/out")"
    installs | grep -qw -- "$wanted" || fail "$mode does not install $wanted"
    if [ "$unwanted" != "-" ] && installs | grep -qw -- "$unwanted"; then
        fail "$mode installs $unwanted"
    fi
done <<'TABLE'
--run qt6-base-dev postfix
--run libidn2-dev chromium
- postfix lintian
- openssh-server lintian
--package lintian -
--latency sshfs lintian
TABLE

# The tests' own sshd is all they need: an SSH server installed for them is left off, one
# that was there before is left as it was.
rm -f "$SYLKE_SSHD_OFF"
run || fail "no SSH server: status $?"
[ -e "$SYLKE_SSHD_OFF" ] || fail "an SSH server installed for the tests may start"
rm -f "$SYLKE_SSHD_OFF"
echo openssh-server >"$fake/installed"
run || fail "an SSH server there: status $?"
[ ! -e "$SYLKE_SSHD_OFF" ] || fail "an SSH server installed before is turned off"
: >"$fake/installed"

# Everything there: apt-get is not even asked.
run --package
installs | sed 's/.*--no-install-recommends //' | tr ' ' '\n' >"$fake/installed"
run --package || fail "all installed: status $?"
[ ! -e "$fake/calls" ] || fail "all installed, apt-get called: $(cat "$fake/calls")"
: >"$fake/installed"

# A lock held for a while is waited for, said once; the install goes on.
echo 1 >"$fake/locked"
run --run || fail "lock held, then freed: status $?: $(cat "$fake/out")"
[ "$(calls ' update ')" = 2 ] || fail "update tried $(calls ' update ') times, 2 expected"
[ "$(grep -c 'Another program is using the package manager' "$fake/out")" = 1 ] ||
    fail "the wait is not said once: $(cat "$fake/out")"
installs >/dev/null || fail "nothing installed after the lock was freed"

# A lock never freed within the wait: fails, with apt's own words.
echo 99 >"$fake/locked"
SYLKE_APT_WAIT=0 run --run && fail "a lock never freed passes"
grep -q 'Could not get lock' "$fake/out" || fail "apt's words not shown: $(cat "$fake/out")"
installs >/dev/null && fail "installed past a failed update"
rm -f "$fake/locked"

# Any other failure is not waited on.
echo yes >"$fake/broken"
start=$SECONDS
run --run && fail "a broken apt-get passes"
[ $((SECONDS - start)) -lt 5 ] || fail "a failure that is no lock was waited on"
grep -q 'Another program' "$fake/out" && fail "a failure that is no lock is said to be one"
rm -f "$fake/broken"

[ "$failures" -eq 0 ] && echo "install-deps: all cases passed"
exit $((failures > 0))
