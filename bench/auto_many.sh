#!/usr/bin/env bash
# The unattended job against du over 20,000 first-level folders a side (two files each, two
# levels below), warm cache: a listing this long costs per row, not per file.
#   bench/auto_many.sh [runs]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$top/bench/auto_common.sh"
runs=${1:-5}
build_release sylke
auto_compare many "sylke -auto, 20,000 + 20,000 first-level folders" "$runs" 0.6
