#!/usr/bin/env bash
# Benchmarks `sylke -auto` where every row differs: the 20,000 first-level folders of
# bench/auto_many.sh, each with one more file in the mirror, so that every pair is looked
# into and named in the verdict and the report. Against du over the same folders, warm cache.
#   bench/auto_differ.sh [runs]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$top/bench/auto_common.sh"
runs=${1:-5}
build_release sylke
MIRROR_SHAPE=many-extra auto_compare many "sylke -auto, 20,000 first-level folders, all differing" "$runs" -
