#!/usr/bin/env bash
# Final renders of one model by two ptrender builds in turn, pinned to four cores: the medians of
# their trace times and of the processor time each render took, and the ratio base / ours of
# the processor-time medians. On a machine busy with other work, processor time is the figure
# that holds; the load is printed before and after.
#
#   compare_ptrender.sh BASE_PTRENDER OURS_PTRENDER RUNS GLB [ptrender options...]
#   e.g. bench/render/compare_ptrender.sh /tmp/perf-base/bin/ptrender build/bin/ptrender 7 \
#          tests/assets/models/GlamVelvetSofa.glb --size 640x400 --spp 16 --backdrop white
set -euo pipefail
if [ $# -lt 4 ]; then
  sed -n '2,9p' "$0"
  exit 2
fi
base=$1 ours=$2 runs=$3 glb=$4
shift 4
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((i = 0; i < runs; ++i)); do
  # Each goes first every other time.
  if ((i % 2 == 0)); then order="base ours"; else order="ours base"; fi
  for who in $order; do
    if [ "$who" = base ]; then program=$base; else program=$ours; fi
    taskset -c 0-3 "$program" --glb "$glb" --threads 4 --no-denoise --out "$out/$who.png" --bench "$@" |
      awk -v who="$who" '/trace/ { sub(/.*trace /, ""); trace = $1 } /render cpu/ { cpu = $3 }
                          END { print who, trace, cpu }'
  done
done | awk '
  function median(list, n,   k, j, t) {
    for (k = 2; k <= n; ++k) for (j = k; j > 1 && list[j - 1] > list[j]; --j) { t = list[j]; list[j] = list[j - 1]; list[j - 1] = t }
    return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
  }
  { n[$1]++; trace[$1, n[$1]] = $2; cpu[$1, n[$1]] = $3 }
  END {
    for (who in n) {
      for (k = 1; k <= n[who]; ++k) { t[k] = trace[who, k]; c[k] = cpu[who, k] }
      mt[who] = median(t, n[who]); mc[who] = median(c, n[who])
      printf "%-5s trace %.3f s, processor %.3f s (medians of %d)\n", who, mt[who], mc[who], n[who]
    }
    printf "base / ours (processor time): %.3f\n", mc["base"] / mc["ours"]
  }'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
