#!/usr/bin/env bash
# Benchmarks the whole unattended job, `sylke -auto` (start-up, scan of both roots, report
# written to a file, no display), against du run over the same first-level folders of both
# roots, warm cache: 200,000 files a side under 10 first-level folders.
#   bench/auto.sh [runs]
# Variants: bench/auto_cold.sh (the same trees, cold cache), bench/auto_many.sh (20,000
# first-level folders a side), bench/auto_differ.sh (the same, every mirror folder differing).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$top/bench/auto_common.sh"
runs=${1:-7}
build_release sylke
auto_compare wide "sylke -auto" "$runs" 0.45
