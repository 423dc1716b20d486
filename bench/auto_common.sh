# Sourced by the benchmarks of the unattended job (bench/auto*.sh, bench/listing.sh), after
# common.sh:
#   auto_compare <tree shape> <label> <runs> <target or -> [compare.py options...]
# makes the source and mirror trees of that shape once (bench/make_tree.py), then times
# `sylke -auto` (start-up, scan of both roots, report written to a file, no display) against
# du over the same first-level folders of both roots, and prints their ratio and the target.
# MIRROR_SHAPE names another shape for the mirror: the trees differ, and sylke must exit 1.
auto_compare() {
    local shape=$1 label=$2 runs=$3 target=$4
    shift 4
    local mirrorShape=${MIRROR_SHAPE:-$shape} status=0
    [ "$mirrorShape" = "$shape" ] || status=1
    local source="$base/sylke-bench-$shape" mirror="$base/sylke-bench-$mirrorShape-mirror"
    python3 "$top/bench/make_tree.py" "$shape" "$source"
    python3 "$top/bench/make_tree.py" "$mirrorShape" "$mirror"
    local work
    work=$(mktemp -d)
    # du is given the first-level folders as a list: 40,000 names would not fit a command line.
    find "$source" "$mirror" -mindepth 1 -maxdepth 1 -type d -print0 >"$work/folders"
    cat >"$work/sylke.ini" <<INI
source=$source
mirroir=$mirror
type_sortie=1
nomfichier=$work/rapport
serveur_smtp=unused.invalid
email=unused@invalid
INI
    local failed=0 targetArgs=()
    [ "$target" = - ] || targetArgs=(--target "$target")
    # Alike trees make a concordant run, exit 0; differing ones exit 1; anything else fails here.
    (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY python3 "$top/bench/compare.py" \
        --runs "$runs" --label "$label" --root "$source, $mirror" \
        "${targetArgs[@]}" --status "$status" "$@" \
        --sylke "$build/sylke -auto" \
        --du "du -s --apparent-size -B1 --files0-from=$work/folders") || failed=$?
    rm -rf "$work"
    return $failed
}
