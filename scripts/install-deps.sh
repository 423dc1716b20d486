#!/usr/bin/env bash
# Installs the Debian packages that Sylke needs:
#   --run      only what building and running the program need (scripts/run.sh);
#   (nothing)  also what its tests need;
#   --package  also the tools that make and check its Debian package (scripts/test.sh);
#   --latency  also what the latency benchmark needs.
# Installs only what is missing: a second run does nothing. When another apt-get or dpkg
# holds the package manager (an automatic update at boot, say), it waits for it, saying so,
# up to SYLKE_APT_WAIT seconds (300 by default).
set -euo pipefail

# Building and running the program.
run_packages=(
    g++ cmake make pkg-config
    qt6-base-dev qt6-charts-dev libqt6opengl6-dev libgl-dev fonts-dejavu-core
    qt6-translations-l10n
    libssl-dev libxxhash-dev libidn2-dev libsqlite3-dev tzdata
)

# The tests, the sanitizer and fuzz runs.
test_packages=(
    libgtest-dev libgmock-dev
    openssl sqlite3 prometheus prometheus-node-exporter faketime
    clang libclang-rt-14-dev clang-format
    python3 python3-aiosmtpd time
    postfix
    xvfb xauth xdotool x11-utils openbox
    at-spi2-core python3-pyatspi dbus dbus-x11
    strace rsync
    chromium
    openssh-client openssh-server
)

packages=("${run_packages[@]}")
case "${1:-}" in
    --run) ;;
    "") packages+=("${test_packages[@]}") ;;
    # Make the package, check it, install it and try it as installed.
    --package)
        packages+=("${test_packages[@]}" dpkg-dev file lintian desktop-file-utils man-db
                   groff-base systemd) ;;
    # The latency benchmarks (bench/latency.sh, bench/remote.sh): sshfs to the tests' private
    # sshd, and ip for the namespace. No test needs these.
    --latency) packages+=("${test_packages[@]}" sshfs iproute2) ;;
    *) echo "install-deps.sh: unknown option $1 (--run, --package or --latency)" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
wait_seconds=${SYLKE_APT_WAIT:-300}

# apt-get with its arguments, waiting while another program holds one of apt's locks: apt-get
# waits for the dpkg lock itself (DPkg::Lock::Timeout) but not for the package lists' lock.
apt_get() {
    local deadline=$((SECONDS + wait_seconds)) said="" out
    while :; do
        if out=$($sudo env DEBIAN_FRONTEND=noninteractive apt-get \
                     -o DPkg::Lock::Timeout="$wait_seconds" "$@" 2>&1); then
            [ -z "$out" ] || printf '%s\n' "$out"
            return 0
        fi
        if ! grep -qE 'Could not get lock|Unable to lock|Unable to acquire the dpkg' <<<"$out" ||
            [ "$SECONDS" -ge "$deadline" ]; then
            printf '%s\n' "$out" >&2
            return 1
        fi
        if [ -z "$said" ]; then
            echo "Another program is using the package manager (apt-get, dpkg or an automatic" \
                 "update): waiting for it, up to $((wait_seconds / 60)) minutes"
            said=yes
        fi
        sleep 5
    done
}

echo "Installing with apt-get (this can take some minutes): ${missing[*]}"
echo "apt-get update"
apt_get update -qq
# The mail tests run a private Postfix of their own: the system's is left unconfigured, and
# its installation asks nothing.
echo "postfix postfix/main_mailer_type select No configuration" | $sudo debconf-set-selections
# The remote-folder tests run a private sshd of their own: a machine that had no SSH server
# gets none listening on port 22 for them (Debian's units start nothing while this file is
# there). A server installed before is left as it was. SYLKE_SSHD_OFF names another file
# (for this script's own test).
if [[ " ${missing[*]} " == *" openssh-server "* ]]; then
    sshd_off=${SYLKE_SSHD_OFF:-/etc/ssh/sshd_not_to_be_run}
    $sudo mkdir -p "$(dirname "$sshd_off")"
    $sudo touch "$sshd_off"
fi
apt_get install -y -qq --no-install-recommends "${missing[@]}"
