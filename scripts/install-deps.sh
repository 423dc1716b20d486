#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Sylke need; with
# --package also the tools that make and check its Debian package; with --latency also what
# the latency benchmark needs.
# Installs only what is missing: a second run does nothing.
set -euo pipefail

packages=(
    g++ cmake make pkg-config
    qt6-base-dev qt6-charts-dev libqt6opengl6-dev libgl-dev fonts-dejavu-core
    libgtest-dev libgmock-dev
    libssl-dev openssl libxxhash-dev libidn2-dev libsqlite3-dev
    sqlite3 prometheus prometheus-node-exporter faketime
    clang libclang-rt-14-dev
    python3 python3-aiosmtpd tzdata time
    postfix
    xvfb xauth xdotool x11-utils openbox
    at-spi2-core python3-pyatspi dbus dbus-x11 qt6-translations-l10n
    strace
    chromium
)

# The latency benchmark (bench/latency.sh): a private sshd reached through sshfs. No test
# needs these.
if [ "${1:-}" = "--latency" ]; then
    packages+=(sshfs openssh-server openssh-client iproute2)
fi

# Make the package, check it, install it and try it as installed.
if [ "${1:-}" = "--package" ]; then
    packages+=(dpkg-dev file lintian desktop-file-utils man-db groff-base systemd)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing with apt-get (this can take some minutes): ${missing[*]}"
echo "apt-get update"
$sudo apt-get update -qq
# The mail tests run a private Postfix of their own: the system's is left unconfigured, and
# its installation asks nothing.
echo "postfix postfix/main_mailer_type select No configuration" | $sudo debconf-set-selections
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
