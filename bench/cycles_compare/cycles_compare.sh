#!/usr/bin/env bash
# Our path tracer (ptrender) against Blender Cycles on the CPU, same scene on both sides.
#
#   cycles_compare.sh time   [--glb F | --models DIR] [--sky HDR] [--size WxH] [--spp N] [--bounces N] [--runs N]
#   cycles_compare.sh images [--models DIR] [--sky HDR] [--size WxH] [--spp N] [--bounces N] [--out DIR]
#   common: [--build DIR]  (the build holding bin/ptrender; default: the repository's build/)
#
# time:   path-tracing time per sample of both renderers, no denoising, adaptive sampling off,
#         for one model (--glb) or every model of a folder (--models: a table with the median and
#         the lowest speed ratio). For each model Blender starts once, ptrender and Cycles take
#         turns --runs times, and the medians are compared.
#         Ours is the trace time ptrender prints; Cycles' runs from its "Sample 0/N" report to
#         "Finished". Start-up, scene load, BVH build and kernel loading are excluded on both
#         sides. The machine's load is printed before and after each model.
# images: for every model, ours | Cycles | |difference| x 4 as <out>/<model>.png and a table of
#         mean absolute differences. Cycles renders linear; its pixels go through our own display
#         transform (filmic curve, sRGB), so the tone curve is the same on both sides.
# Installs Debian's Blender when it is missing. Not run by CI; other load on the machine skews times.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"

mode="${1:-}"
[[ "$mode" == time || "$mode" == images ]] || { sed -n '4,7p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
shift

build="$root/build"
glb="$root/examples/GlamVelvetSofa.glb" glb_given=""
sky="$root/resources/skies/venice_sunset_1k.hdr"
models="$root/../shared/assets/models"
size="" spp="" bounces=8 runs=3 out="$root/build-cycles-compare"
while (($#)); do
    case "$1" in
        --build) build="$2" ;;
        --glb) glb="$2" glb_given=1 ;;
        --sky) sky="$2" ;;
        --models) models="$2" models_given=1 ;;
        --size) size="$2" ;;
        --spp) spp="$2" ;;
        --bounces) bounces="$2" ;;
        --runs) runs="$2" ;;
        --out) out="$2" ;;
        *) echo "cycles_compare: unknown argument $1" >&2; exit 2 ;;
    esac
    shift 2 || { echo "cycles_compare: $1 needs a value" >&2; exit 2; }
done
if [[ "$mode" == time ]]; then size="${size:-512x512}" spp="${spp:-64}"; else size="${size:-320x240}" spp="${spp:-256}"; fi

ptrender="$build/bin/ptrender"
ktx2png="$build/bin/ktx2png"
draco="$build/lib/libkestrava_blender_draco.so"
for tool in "$ptrender" "$ktx2png" "$draco"; do
    [[ -e "$tool" ]] || { echo "cycles_compare: $tool not found; build the project or pass --build" >&2; exit 1; }
done
# Blender's glTF importer decodes Draco meshes through the library this variable names.
export BLENDER_EXTERN_DRACO_LIBRARY_PATH="$draco"

# Blender's glTF importer needs numpy, which Debian's blender package does not pull in.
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

# Runs the Blender side; its own log goes to $1, the remaining arguments to cycles_scene.py.
cycles() {
    local log="$1"; shift
    blender -b --factory-startup -noaudio --python-exit-code 1 -P "$here/cycles_scene.py" -- --ktx2png "$ktx2png" "$@" \
        >"$log" 2>&1 || {
        echo "cycles_compare: Blender failed, see $log" >&2; tail -5 "$log" >&2; return 1; }
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

ensure_blender
mkdir -p "$out"

load() { cut -d' ' -f1-3 /proc/loadavg; }

if [[ "$mode" == time ]]; then
    if [[ -n "${models_given:-}" && -z "$glb_given" ]]; then
        shopt -s nullglob
        list=("$models"/*.glb)
        ((${#list[@]})) || { echo "cycles_compare: no .glb files in $models" >&2; exit 1; }
    else
        list=("$glb")
    fi
    echo "sky $(basename "$sky"), ${size}, $spp samples, $bounces bounces, $runs alternating runs, no denoising, floor and sun on both sides"
    echo "machine: $(nproc) threads, load average $(load)"
    printf '%-30s %10s %10s %7s   %s\n' model "ours ms/s" "Cycles ms/s" ratio "load before -> after"
    ratios=()
    for model in "${list[@]}"; do
        name="$(basename "$model" .glb)"
        before="$(load)"
        ours=$(printf '"%s", ' "$ptrender" --glb "$model" --sky "$sky" --size "$size" --spp "$spp" --bounces "$bounces" \
            --no-denoise --out "$out/time-$name.png")
        if ! cycles "$out/time-$name.log" --glb "$model" --sky "$sky" --size "$size" --spp "$spp" \
            --bounces "$bounces" --runs "$runs" --ours "[${ours%, }]"; then
            printf '%-30s failed, see %s\n' "$name" "$out/time-$name.log"; continue
        fi
        grep -q "Sample $spp/$spp" "$out/time-$name.log" || { echo "cycles_compare: Cycles did not render $spp samples ($name)" >&2; exit 1; }
        t_ours=$(awk '/^OURS_MEDIAN/ {print $2}' "$out/time-$name.log")
        t_cycles=$(awk '/^CYCLES_MEDIAN/ {print $2}' "$out/time-$name.log")
        ratio=$(awk -v o="$t_ours" -v c="$t_cycles" 'BEGIN {printf "%.2f", c / o}')
        ratios+=("$ratio")
        awk -v n="$name" -v o="$t_ours" -v c="$t_cycles" -v r="$ratio" -v s="$spp" -v l="$before -> $(load)" \
            'BEGIN {printf "%-30s %10.2f %10.2f %6.2fx   %s\n", n, 1000 * o / s, 1000 * c / s, r, l}'
    done
    if ((${#ratios[@]} > 1)); then
        echo "speed ratio (Cycles time / our time) over ${#ratios[@]} models: median $(printf '%s\n' "${ratios[@]}" | median)," \
            "min $(printf '%s\n' "${ratios[@]}" | sort -g | head -1)"
    fi
    echo "load average afterwards: $(load)"
    exit 0
fi

printf '%-34s %7s   %-26s %-26s\n' model mad8 "ours linear R G B" "Cycles linear R G B"
shopt -s nullglob
for model in "$models"/*.glb; do
    name="$(basename "$model" .glb)"
    if ! "$ptrender" --glb "$model" --sky "$sky" --size "$size" --spp "$spp" --bounces "$bounces" \
        --no-denoise --out "$out/$name-ours.png" >"$out/$name-ours.log" 2>&1; then
        printf '%-34s ptrender failed, see %s\n' "$name" "$out/$name-ours.log"; continue
    fi
    if ! cycles "$out/$name-cycles.log" --glb "$model" --sky "$sky" --size "$size" --spp "$spp" \
        --bounces "$bounces" --out "$out/$name-cycles.pfm" 2>/dev/null; then
        printf '%-34s Blender failed, see %s\n' "$name" "$out/$name-cycles.log"; continue
    fi
    if ! result=$(python3 "$here/imgdiff.py" "$out/$name-ours.png" "$out/$name-cycles.pfm" "$out/$name.png" \
        --cycles-png "$out/$name-cycles.png"); then
        printf '%-34s comparison failed\n' "$name"; continue
    fi
    ignored=$(grep '^CYCLES_IGNORED' "$out/$name-cycles.log" | awk '{print $2}' | paste -sd, || true)
    awk -v n="$name" -v i="${ignored:+  (Cycles without $ignored)}" \
        '{printf "%-34s %7s   %-26s %-26s%s\n", n, $2, $4 " " $5 " " $6, $8 " " $9 " " $10, i}' <<<"$result"
done
echo "side-by-sides (ours | Cycles | |diff| x 4) in $out"
