#!/usr/bin/env bash
# The walk over a network share with latency: sshfs to an sshd on 127.0.0.1 inside a network
# namespace of its own, each packet held DELAY ms each way (netem where the kernel has it, a
# small relay otherwise), a fresh mount for every run. Two trees: photo-like (10 x 20
# folders of 100 files) and a deep one. Compares sylke's walk with its own pool, with fixed
# pools, and du run 16-wide over the first-level folders. Needs root; run by hand.
#   bench/latency.sh [runs] [delay ms each way]
# SYLKE_LATENCY_BENCH names another build's sylke_walk_bench to time; SYLKE_LATENCY_ONLY
# keeps only the configurations named, comma-separated ("default,du 16-wide").
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
runs=${1:-3}
delay=${2:-0.5}

if [ -z "${SYLKE_LATENCY_INSIDE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || { echo "latency.sh: needs root (namespace, sshd, mounts)" >&2; exit 2; }
    "$top/scripts/install-deps.sh" --latency
    build_release sylke_walk_bench
    python3 "$top/bench/make_latency_trees.py" "$base/sylke-latency"
    exec unshare -n env SYLKE_LATENCY_INSIDE=1 bash "${BASH_SOURCE[0]}" "$@"
fi

ip link set lo up
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

start_private_sshd "$work" <<<"Subsystem sftp internal-sftp"

port=2222
how="netem"
if ! tc qdisc add dev lo root netem delay "${delay}ms" 2>/dev/null; then
    how="relay"
    port=2223
    python3 "$top/bench/delay_relay.py" "$port" 2222 "$delay" &
    pids+=("$!")
    sleep 0.3
fi

# As sshfs mounts by default, a listing brings the entries' attributes along; without its
# directory cache every lstat is a round trip of its own.
for options in "" "dir_cache=no"; do
    python3 "$top/bench/latency_run.py" --bench "${SYLKE_LATENCY_BENCH:-$build/bench/sylke_walk_bench}" \
        --port "$port" --only "${SYLKE_LATENCY_ONLY:-}" \
        --key "$work/client_key" --trees "$base/sylke-latency" --runs "$runs" \
        --sshfs-options "$options" --label "(${delay} ms each way by $how, $(nproc) cores)"
    echo
done
