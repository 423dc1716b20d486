# Sourced by the benchmark scripts: builds the release targets named, and says where the
# trees go. Sets `top`, `build` and `base`.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$top/build/release"
base="${SYLKE_BENCH_DIR:-/tmp}"

build_release() {
    # The benchmarks are tools: asked for, as the release preset, sharing this folder, leaves them out.
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSYLKE_BUILD_TESTS=OFF -DSYLKE_BUILD_TOOLS=ON >/dev/null
    cmake --build "$build" --target "$@" -j"$(nproc)" >/dev/null
}

# A throw-away server on 127.0.0.1:2222 inside the namespace the caller made: its own host
# key, one client key (in $1, the caller's work folder), nothing of the system's sshd. Starts
# it, waits until it listens, and adds its PID to the caller's `pids`. Extra sshd_config lines
# come on standard input (</dev/null for none).
start_private_sshd() {
    local work=$1
    ssh-keygen -q -t ed25519 -N "" -f "$work/host_key"
    ssh-keygen -q -t ed25519 -N "" -f "$work/client_key"
    cp "$work/client_key.pub" "$work/authorized_keys"
    mkdir -p /run/sshd
    {
        cat <<CFG
ListenAddress 127.0.0.1
Port 2222
HostKey $work/host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
CFG
        cat
    } >"$work/sshd_config"
    /usr/sbin/sshd -D -f "$work/sshd_config" -E "$work/sshd.log" &
    pids+=("$!")
    for _ in $(seq 50); do
        (exec 3<>/dev/tcp/127.0.0.1/2222) 2>/dev/null && break
        sleep 0.1
    done
}
