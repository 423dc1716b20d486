#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang's libFuzzer (ASan + UBSan) into
# build/fuzz and runs each for SECONDS (default 5), starting from its corpus in
# build/fuzz/corpus/<target> (kept between runs). A target that finds an input breaking
# one of its properties stops, leaves the input in build/fuzz and fails this script.
#   scripts/fuzz.sh            a short run of each, as scripts/test.sh does
#   scripts/fuzz.sh 600 qp     ten minutes of the quoted-printable target alone
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-5}
only=${2:-}
out="$top/build/fuzz"
mkdir -p "$out"
cxx=${FUZZ_CXX:-clang++}
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$top" -I"$top/tests" -Wall -Wextra)
mail_sources=("$top"/text/*.cpp "$top"/mail/*.cpp)
mail_libs=(-lssl -lcrypto -lidn2)

# The text and mail libraries once, as objects the targets share.
objects=()
for source in "${mail_sources[@]}" "$top/settings/settings_reader.cpp" "$top/settings/settings_writer.cpp" \
              "$top/core/report_file.cpp" "$top/core/remote/remote_stream.cpp"; do
    object="$out/obj/$(basename "${source%.cpp}").o"
    mkdir -p "$out/obj"
    if [ ! -e "$object" ] || [ "$source" -nt "$object" ]; then
        "$cxx" "${flags[@]/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,}" -c "$source" -o "$object"
    fi
    objects+=("$object")
done

status=0
for target_source in "$top"/tests/fuzz/*_fuzz.cpp; do
    target=$(basename "${target_source%.cpp}")
    if [ -n "$only" ] && [[ "$target" != *"$only"* ]]; then continue; fi
    "$cxx" "${flags[@]}" "$target_source" "${objects[@]}" "${mail_libs[@]}" -o "$out/$target"
    mkdir -p "$out/corpus/$target"
    echo "== $target, ${seconds} s"
    if ! (cd "$out" && "./$target" -max_total_time="$seconds" -max_len=4096 -timeout=20 \
              -print_final_stats=0 -artifact_prefix="$out/$target-" "corpus/$target" 2>"$out/$target.log"); then
        tail -n 30 "$out/$target.log"
        status=1
    else
        grep -E "^Done [0-9]+ runs" "$out/$target.log" | tail -n 1 || true
    fi
done
exit $status
