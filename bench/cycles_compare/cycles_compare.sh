#!/usr/bin/env bash
# Our path tracer (ptrender) against Blender Cycles on the CPU, same scene on both sides.
#
#   cycles_compare.sh time       [--glb F | --models DIR] [--size WxH] [--spp N] [--runs N]
#   cycles_compare.sh images     [--models DIR] [--size WxH] [--spp N] [--out DIR]
#   cycles_compare.sh efficiency [--models DIR] [--size WxH] [--spp N] [--reference N] [--seeds N]
#                                [--cache DIR] [--out DIR]
#   common: [--build DIR] [--sky HDR] [--bounces N] [--threads N] [--cpus LIST] [--only TEXT]
#           --build: the build holding bin/ptrender (default: the repository's build/)
#           --only: the models whose file name holds this text
#           --threads: worker threads of each renderer (default: all; efficiency: 4)
#           --cpus: pin both renderers to these CPUs with taskset (default: none; efficiency: 4-7)
#
# time:       path-tracing time per sample of both renderers, no denoising, adaptive sampling off,
#             for one model (--glb) or every model of a folder (--models: a table with the median
#             and the lowest speed ratio). For each model Blender starts once, ptrender and Cycles
#             take turns --runs times, and the medians are compared. Ours is the trace time
#             ptrender prints; Cycles' runs from its "Sample 0/N" report to "Finished". Start-up,
#             scene load, BVH build and kernel loading are excluded on both sides.
# images:     for every model, ours | Cycles | |difference| x 4 as <out>/<model>.png and a table of
#             mean absolute differences after the same display transform (filmic curve, sRGB).
# efficiency: equal-quality efficiency, 1 / (MSE x time per sample), ours over Cycles, against
#             each renderer's own cached reference; see efficiency.py.
# Bounces are equal on both sides: ptrender's --bounces N lights N surfaces along a path, which is
# Cycles' max_bounces N - 1. Every mode checks that Cycles was given the same scene as ours (the
# extensions Blender reads, its textures, its triangles and bounds against our loader's) and flags
# a model where it was not: such a row is printed but not scored. The machine's load is printed
# before and after each model. Installs Debian's Blender when it is missing. Not run by CI; other
# load on the machine skews times.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"

mode="${1:-}"
[[ "$mode" == time || "$mode" == images || "$mode" == efficiency ]] ||
    { sed -n '4,12p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
shift

build="$root/build"
glb="$root/examples/GlamVelvetSofa.glb" glb_given=""
sky="$root/resources/skies/venice_sunset_1k.hdr"
models="$root/tests/assets/models"
size="" spp="" bounces=8 runs=3 out="$root/build-cycles-compare" threads="" cpus="" cpus_given=""
only="" reference=1024 seeds=4 cache="${XDG_CACHE_HOME:-$HOME/.cache}/kestrava-cycles-compare"
while (($#)); do
    case "$1" in
        --build) build="$2" ;;
        --glb) glb="$2" glb_given=1 ;;
        --sky) sky="$2" ;;
        --models) models="$2" models_given=1 ;;
        --only) only="$2" ;;
        --size) size="$2" ;;
        --spp) spp="$2" ;;
        --reference) reference="$2" ;;
        --seeds) seeds="$2" ;;
        --bounces) bounces="$2" ;;
        --runs) runs="$2" ;;
        --threads) threads="$2" ;;
        --cpus) cpus="$2" cpus_given=1 ;;
        --cache) cache="$2" ;;
        --out) out="$2" ;;
        *) echo "cycles_compare: unknown argument $1" >&2; exit 2 ;;
    esac
    shift 2 || { echo "cycles_compare: $1 needs a value" >&2; exit 2; }
done
case "$mode" in
    time) size="${size:-512x512}" spp="${spp:-64}" ;;
    images) size="${size:-320x240}" spp="${spp:-256}" ;;
    efficiency) size="${size:-256x256}" spp="${spp:-64}" threads="${threads:-4}"
        [[ -n "$cpus_given" ]] || cpus=4-7 ;;
esac

ptrender="$build/bin/ptrender"
texture2png="$build/bin/texture2png"
glbinfo="$build/bin/glbinfo"
draco="$build/lib/libkestrava_blender_draco.so"
for tool in "$ptrender" "$texture2png" "$glbinfo" "$draco"; do
    [[ -e "$tool" ]] || { echo "cycles_compare: $tool not found; build the project or pass --build" >&2; exit 1; }
done
# Blender's glTF importer decodes Draco meshes through the library this variable names.
export BLENDER_EXTERN_DRACO_LIBRARY_PATH="$draco"

# Blender's glTF importer needs numpy, which Debian's blender package does not pull in; the
# comparison's own scripts use it too.
ensure_blender() {
    if ! command -v blender >/dev/null || ! /usr/bin/python3 -c 'import numpy' 2>/dev/null; then
        echo "cycles_compare: installing Blender and numpy from Debian" >&2
        [[ $(id -u) == 0 ]] || { echo "cycles_compare: run as root or install blender and python3-numpy" >&2; exit 1; }
        DEBIAN_FRONTEND=noninteractive apt-get install -y blender python3-numpy >&2
    fi
    local check
    check=$(blender -b --factory-startup --python-expr \
        'import addon_utils; addon_utils.enable("io_scene_gltf2", default_set=True); import bpy; print("GLTF_IMPORTER", hasattr(bpy.ops.import_scene, "gltf"))' 2>&1 | grep GLTF_IMPORTER || true)
    [[ "$check" == "GLTF_IMPORTER True" ]] || { echo "cycles_compare: Blender's glTF importer (io_scene_gltf2) is missing" >&2; exit 1; }
}

pin=()
[[ -z "$cpus" ]] || pin=(taskset -c "$cpus")
thread_args=()
[[ -z "$threads" ]] || thread_args=(--threads "$threads")

# Runs the Blender side for one model ($2); its own log goes to $1, the remaining arguments to
# cycles_scene.py.
cycles() {
    local log="$1" model="$2"; shift 2
    "${pin[@]}" blender -b --factory-startup -noaudio --python-exit-code 1 -P "$here/cycles_scene.py" -- \
        --glb "$model" --sky "$sky" --size "$size" --bounces "$bounces" "${thread_args[@]}" \
        --texture2png "$texture2png" --ours-scene "$("$glbinfo" "$model")" "$@" >"$log" 2>&1 || {
        echo "cycles_compare: Blender failed, see $log" >&2; tail -5 "$log" >&2; return 1; }
}

# Why the scene Cycles rendered is not ours, from its log; empty when it is the same.
differences() {
    sed -n 's/^CYCLES_IGNORED \(.*\)/without \1/p; s/^CYCLES_MISSING_IMAGE \(.*\)/image \1 missing/p;
            s/^CYCLES_DIFFERS \(.*\)/\1/p' "$1" | paste -sd';' | sed 's/;/; /g'
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

ensure_blender
mkdir -p "$out"

load() { cut -d' ' -f1-3 /proc/loadavg; }

if [[ "$mode" == efficiency ]]; then
    exec /usr/bin/python3 "$here/efficiency.py" --build "$build" --models "$models" --only "$only" --sky "$sky" \
        --size "$size" --spp "$spp" --reference "$reference" --seeds "$seeds" --bounces "$bounces" \
        --threads "$threads" --cpus "$cpus" --cache "$cache" --out "$out"
fi

pinning="${threads:-all} threads each${cpus:+, pinned to CPUs $cpus}"
if [[ "$mode" == time ]]; then
    if [[ -n "${models_given:-}" && -z "$glb_given" ]]; then
        shopt -s nullglob
        list=("$models"/*.glb)
        ((${#list[@]})) || { echo "cycles_compare: no .glb files in $models" >&2; exit 1; }
    else
        list=("$glb")
    fi
    echo "sky $(basename "$sky"), ${size}, $spp samples, ours $bounces bounces = Cycles max_bounces $((bounces > 0 ? bounces - 1 : 0))," \
        "$runs alternating runs, $pinning, no denoising, floor and sun on both sides"
    echo "machine: $(nproc) threads, load average $(load)"
    printf '%-30s %10s %10s %7s   %s\n' model "ours ms/s" "Cycles ms/s" ratio "load before -> after; not the same scene"
    ratios=()
    for model in "${list[@]}"; do
        name="$(basename "$model" .glb)"
        [[ "$name" == *"$only"* ]] || continue
        before="$(load)"
        ours=$(printf '"%s", ' "$ptrender" --glb "$model" --sky "$sky" --size "$size" --spp "$spp" --bounces "$bounces" \
            "${thread_args[@]}" --no-denoise --out "$out/time-$name.png")
        if ! cycles "$out/time-$name.log" "$model" --spp "$spp" --runs "$runs" --ours "[${ours%, }]"; then
            printf '%-30s failed, see %s\n' "$name" "$out/time-$name.log"; continue
        fi
        grep -q "Sample $spp/$spp" "$out/time-$name.log" || { echo "cycles_compare: Cycles did not render $spp samples ($name)" >&2; exit 1; }
        t_ours=$(awk '/^OURS_MEDIAN/ {print $2}' "$out/time-$name.log")
        t_cycles=$(awk '/^CYCLES_MEDIAN/ {print $2}' "$out/time-$name.log")
        ratio=$(awk -v o="$t_ours" -v c="$t_cycles" 'BEGIN {printf "%.2f", c / o}')
        differs="$(differences "$out/time-$name.log")"
        [[ -n "$differs" ]] || ratios+=("$ratio")
        awk -v n="$name" -v o="$t_ours" -v c="$t_cycles" -v r="$ratio" -v s="$spp" -v l="$before -> $(load)" \
            -v f="${differs:+; FLAGGED, not scored: $differs}" \
            'BEGIN {printf "%-30s %10.2f %10.2f %6.2fx   %s%s\n", n, 1000 * o / s, 1000 * c / s, r, l, f}'
    done
    if ((${#ratios[@]} > 1)); then
        echo "speed ratio (Cycles time / our time) over ${#ratios[@]} models of the same scene:" \
            "median $(printf '%s\n' "${ratios[@]}" | median), min $(printf '%s\n' "${ratios[@]}" | sort -g | head -1)"
    fi
    echo "load average afterwards: $(load)"
    exit 0
fi

echo "sky $(basename "$sky"), ${size}, $spp samples, ours $bounces bounces = Cycles max_bounces $((bounces > 0 ? bounces - 1 : 0)), $pinning, no denoising"
echo "machine: $(nproc) threads, load average $(load)"
printf '%-34s %7s   %-26s %-26s %s\n' model mad8 "ours linear R G B" "Cycles linear R G B" "not the same scene"
shopt -s nullglob
scores=()
for model in "$models"/*.glb; do
    name="$(basename "$model" .glb)"
    [[ "$name" == *"$only"* ]] || continue
    if ! "${pin[@]}" "$ptrender" --glb "$model" --sky "$sky" --size "$size" --spp "$spp" --bounces "$bounces" \
        "${thread_args[@]}" --no-denoise --out "$out/$name-ours.png" --linear "$out/$name-ours.pfm" \
        >"$out/$name-ours.log" 2>&1; then
        printf '%-34s ptrender failed, see %s\n' "$name" "$out/$name-ours.log"; continue
    fi
    if ! cycles "$out/$name-cycles.log" "$model" --spp "$spp" --out "$out/$name-cycles.pfm" 2>/dev/null; then
        printf '%-34s Blender failed, see %s\n' "$name" "$out/$name-cycles.log"; continue
    fi
    if ! result=$(/usr/bin/python3 "$here/imgdiff.py" "$out/$name-ours.pfm" "$out/$name-cycles.pfm" "$out/$name.png"); then
        printf '%-34s comparison failed\n' "$name"; continue
    fi
    differs="$(differences "$out/$name-cycles.log")"
    if [[ -n "$differs" ]]; then
        awk -v n="$name" -v f="FLAGGED, not scored: $differs" \
            '{printf "%-34s %7s   %-26s %-26s %s\n", n, "-", $4 " " $5 " " $6, $8 " " $9 " " $10, f}' <<<"$result"
    else
        scores+=("$(awk '{print $2}' <<<"$result")")
        awk -v n="$name" '{printf "%-34s %7s   %-26s %-26s\n", n, $2, $4 " " $5 " " $6, $8 " " $9 " " $10}' <<<"$result"
    fi
done
if ((${#scores[@]} > 0)); then
    echo "mad8 over ${#scores[@]} models of the same scene: median $(printf '%s\n' "${scores[@]}" | median)"
fi
echo "side-by-sides (ours | Cycles | |diff| x 4) in $out; load average afterwards: $(load)"
