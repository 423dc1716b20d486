#!/usr/bin/env bash
# A mirror on another machine checked over ssh:// against the same check with the mirror on
# this machine, through a link with latency: a private sshd on 127.0.0.1 in a network namespace
# of its own, the delaying relay of bench/latency.sh in front of it (it counts the bytes that
# cross), the far program the built sylke. Three pairs:
#   photo    20,000 files in 200 folders (bench/make_latency_trees.py) at a 20 ms round trip;
#   big      200,000 files (bench/make_remote_trees.py) at a 50 ms round trip;
#   content  the content check N=1 on ~2 GB of real bytes (bench/make_content_tree.py) at a
#            20 ms round trip, against reading the slower side whole.
# Both ends share this machine's cores: the far walk competes with the near one, as it would
# not between two machines. Prints figures and the targets met or missed; asserts nothing.
# Needs root; run by hand.
#   bench/remote.sh [runs]
# The sparse trees stay in $SYLKE_BENCH_DIR (default /tmp) for the next run; the content pair
# (in /var/tmp unless SYLKE_BENCH_DIR says otherwise) is deleted unless SYLKE_BENCH_KEEP=1.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
runs=${1:-3}
latency="$base/sylke-latency"
pairs="$base/sylke-remote"
content="${SYLKE_BENCH_DIR:-/var/tmp}/sylke-content-bench"

if [ -z "${SYLKE_REMOTE_INSIDE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || { echo "remote.sh: needs root (namespace, sshd)" >&2; exit 2; }
    "$top/scripts/install-deps.sh" --latency
    build_release sylke
    python3 "$top/bench/make_latency_trees.py" "$latency"
    python3 "$top/bench/make_remote_trees.py" "$pairs" "$latency"
    python3 "$top/bench/make_content_tree.py" "$content"
    status=0
    unshare -n env SYLKE_REMOTE_INSIDE=1 bash "${BASH_SOURCE[0]}" "$@" || status=$?
    [ "${SYLKE_BENCH_KEEP:-}" = 1 ] || rm -rf "$content"
    exit "$status"
fi

ip link set lo up
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
sylke="$build/sylke"

start_private_sshd "$work" </dev/null
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
echo "[127.0.0.1]:2223 $(cat "$work/host_key.pub")" >"$work/known_hosts"
ssh_words="ssh -F /dev/null -i $work/client_key -o IdentitiesOnly=yes"
ssh_words+=" -o UserKnownHostsFile=$work/known_hosts -o StrictHostKeyChecking=yes"

# Two folders for one pair: "local" checks the mirror here, "remote" the same one over the relay.
settings() { # name source mirror [more lines]
    mkdir -p "$work/$1/local" "$work/$1/remote"
    printf 'source=%s\nmirroir=%s\ntype_sortie=1\nnomfichier=rapport\n%s' "$2" "$3" "${4:-}" \
        >"$work/$1/local/sylke.ini"
    printf 'source=%s\nmirroir=ssh://127.0.0.1:2223%s\ntype_sortie=1\nnomfichier=rapport\nssh=%s\nsylke_distant=%s\n%s' \
        "$2" "$3" "$ssh_words" "$sylke" "${4:-}" >"$work/$1/remote/sylke.ini"
}

relay() { # delay ms each way
    rm -f "$work/count"
    python3 "$top/bench/delay_relay.py" 2223 2222 "$1" "$work/count" &
    relay_pid=$!
    pids+=("$relay_pid")
    for _ in $(seq 50); do listening 2223 && break; sleep 0.1; done
    # The probe was a connection too: its count is no run's.
    for _ in $(seq 50); do [ -s "$work/count" ] && break; sleep 0.1; done
    : >"$work/count"
}
unrelay() { kill "$relay_pid"; wait "$relay_pid" 2>/dev/null || true; }

# The bytes of one remote run in folder $1: "<out> <back>".
one_run_bytes() {
    local before
    before=$(wc -l <"$work/count")
    (cd "$1" && "$sylke" -auto >/dev/null 2>&1) || true
    for _ in $(seq 100); do
        [ "$(wc -l <"$work/count")" -gt "$before" ] && break
        sleep 0.05
    done
    sed -n "$((before + 1))p" "$work/count"
}

# What one renamed file adds to what crosses: the listings of the folders on its way.
renamed_cost() { # name mirror relative-file
    local same renamed
    same=$(one_run_bytes "$work/$1/remote")
    mv "$2/$3" "$2/$3.renamed"
    renamed=$(one_run_bytes "$work/$1/remote")
    mv "$2/$3.renamed" "$2/$3"
    python3 -c "import sys; a, b = map(int, sys.argv[1].split()); c, d = map(int, sys.argv[2].split())
print(f'  one renamed file: +{c + d - a - b:,} bytes over the link')" "$same" "$renamed"
}

# What an ssh session that runs nothing costs the link, both ways: the handshake, the keys.
session_bytes() {
    local before
    before=$(wc -l <"$work/count")
    # shellcheck disable=SC2086 # the words of ssh= are split at blanks, as Sylke splits them
    $ssh_words -o BatchMode=yes -p 2223 -- 127.0.0.1 true
    for _ in $(seq 100); do
        [ "$(wc -l <"$work/count")" -gt "$before" ] && break
        sleep 0.05
    done
    sed -n "$((before + 1))p" "$work/count" | awk '{ print $1 + $2 }'
}

label="($(nproc) cores, both ends on this machine, relay)"

settings photo "$latency/photo" "$pairs/photo-mirror"
relay 10
session=$(session_bytes)
python3 "$top/bench/remote_run.py" --sylke "$sylke" --local "$work/photo/local" \
    --remote "$work/photo/remote" --runs "$runs" --count "$work/count" --folders 10 \
    --session "$session" \
    --factor 1.5 --plus 2 --label "photo: 20,000 files in 200 folders, 20 ms round trip $label"
renamed_cost photo "$pairs/photo-mirror" 2019/event-07/IMG_0042.jpg
unrelay
echo

settings big "$pairs/big" "$pairs/big-mirror"
relay 25
python3 "$top/bench/remote_run.py" --sylke "$sylke" --local "$work/big/local" \
    --remote "$work/big/remote" --runs "$runs" --count "$work/count" --folders 20 \
    --session "$session" \
    --factor 2 --plus 3 --label "big: 200,000 files in 2,000 folders, 50 ms round trip $label"
renamed_cost big "$pairs/big-mirror" serie-07/lot-042/f042.raw
unrelay
echo

settings content "$content/source" "$content/mirror" "verification_contenu=1"$'\n'
relay 10
python3 "$top/bench/remote_run.py" --sylke "$sylke" --local "$work/content/local" \
    --remote "$work/content/remote" --runs "$runs" --count "$work/count" --status 1 \
    --read "$content/source" --read "$content/mirror" --factor 1.2 \
    --label "content check N=1: ~2 GB in ~20,000 files, 20 ms round trip $label"
unrelay
echo

# The same without delay: what the link adds, and what the hashing at both ends costs.
relay 0
python3 "$top/bench/remote_run.py" --sylke "$sylke" --local "$work/content/local" \
    --remote "$work/content/remote" --runs "$runs" --count "$work/count" --status 1 \
    --read "$content/source" --read "$content/mirror" --factor 1.2 \
    --label "content check N=1, no delay $label"
unrelay
