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
