#!/usr/bin/env bash
# Charts throughput against input size, 16 B to 64 MiB of form-like text:
# each path of the coder beside the ceiling, memcpy and the peers, encoding
# and decoding. Needs gnuplot (apt-get install gnuplot-nox). The benchmark
# is the bench preset's and the chart is the README's, docs/throughput.png,
# unless told; both default to paths in the tree, wherever the script is run
# from.
#   bench/plot.sh [BENCHMARK_BINARY] [CHART.png]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$root/build/bench/bench/percent_bench}
chart=${2:-$root/docs/throughput.png}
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

# The legend goes below both charts, outside them, so that it covers no
# line whatever the figures.
gnuplot <<GP
set terminal pngcairo size 1100,560 font ",10" noenhanced
set output '$chart'
set multiplot layout 1,2
set logscale xy
set grid
set key outside below center horizontal maxrows 2 samplen 2 spacing 1.2
set bmargin 7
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
