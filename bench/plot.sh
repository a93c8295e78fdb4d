#!/usr/bin/env bash
# Charts throughput against input size, 16 B to 64 MiB of form-like text:
# each path of the coder beside the ceiling, memcpy and the peers, encoding
# and decoding.
# Needs gnuplot.
#   bench/plot.sh [BENCHMARK_BINARY] [CHART.png]
set -euo pipefail
bench=${1:-build/bench/bench/percent_bench}
chart=${2:-throughput.png}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bench" --sizes --benchmark_min_time=0.2 --benchmark_out="$work/sizes.json" \
  --benchmark_out_format=json >/dev/null

# One data file per operation and coder: input size, MB/s.
python3 - "$work" <<'PY'
import collections, json, sys
work = sys.argv[1]
series = collections.defaultdict(list)
for run in json.load(open(f"{work}/sizes.json"))["benchmarks"]:
    if run.get("error_occurred"):
        continue  # libcurl refuses the largest inputs
    _, operation, _, size, coder = run["run_name"].split("/")
    series[(operation, coder)].append((int(size), run["bytes_per_second"] / 1e6))
for (operation, coder), points in series.items():
    with open(f"{work}/{operation}-{coder}.dat", "w") as out:
        out.writelines(f"{size} {rate}\n" for size, rate in sorted(points))
PY

plots() {
  local operation=$1 line="" file
  for file in "$work/$operation"-*.dat; do
    local coder=${file##*/$operation-}
    line+="${line:+, }'$file' using 1:2 with linespoints title '${coder%.dat}'"
  done
  echo "$line"
}

gnuplot <<GP
set terminal pngcairo size 1100,480 font ",10" noenhanced
set output '$chart'
set multiplot layout 1,2
set logscale xy
set grid
set key bottom right
set xlabel 'input bytes'
set ylabel 'MB/s of input'
set format x '%.0s%cB'
set title 'encode, text'
plot $(plots encode)
set title 'decode, text'
plot $(plots decode)
unset multiplot
GP
echo "wrote $chart"
