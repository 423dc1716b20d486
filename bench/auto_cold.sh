#!/usr/bin/env bash
# The unattended job of bench/auto.sh (200,000 files a side under 10 first-level folders)
# against du, cold cache: the kernel's page, dentry and inode caches are dropped before each
# run of either, so both read the disk. Root only (it writes /proc/sys/vm/drop_caches), and it
# slows whatever else runs on the machine for a while.
#   bench/auto_cold.sh [runs]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$top/bench/auto_common.sh"
runs=${1:-5}
build_release sylke
auto_compare wide "sylke -auto, cold cache" "$runs" 0.25 --cold
