#!/usr/bin/env python3
"""Prints the coder's throughput beside memcpy's and the peers' from one run
of percent_bench, given as the JSON that --benchmark_out writes.

Uses the medians where the run has repetitions. Exits with status 1 when a
ratio is below its target, so that a script can tell; the run is only as
steady as the machine it ran on.
"""

import json
import sys

# The least that the coder must reach on 1 MiB inputs, as a fraction of
# memcpy's throughput in the same run.
MEMCPY_FRACTION = {
    ("encode", "text"): 0.03,
    ("encode", "alnum"): 0.20,
    ("encode", "binary"): 0.015,
    ("decode", "text"): 0.03,
    ("decode", "alnum"): 0.20,
    ("decode", "binary"): 0.02,
}
PEER_FACTOR = 2.0  # at least this many times the fastest peer
PEERS = ("libcurl", "boost_url")
LARGE = 1 << 20


def throughputs(report):
    """Maps (operation, kind, size, coder) to bytes per second."""
    runs = report["benchmarks"]
    have_medians = any(run.get("aggregate_name") == "median" for run in runs)
    found = {}
    for run in runs:
        if have_medians and run.get("aggregate_name") != "median":
            continue
        if not have_medians and run.get("run_type") == "aggregate":
            continue
        if run.get("error_occurred"):
            continue
        operation, kind, size, coder = run["run_name"].split("/")
        found[(operation, kind, int(size), coder)] = run["bytes_per_second"]
    return found


def mb(rate):
    return f"{rate / 1e6:,.0f}"


def main(path):
    with open(path, encoding="utf-8") as file:
        found = throughputs(json.load(file))
    missed = []

    print(f"1 MiB inputs, MB/s of input; targets: coder >= {PEER_FACTOR:g}x the "
          "fastest peer, and the fraction of memcpy shown")
    print()
    print("| operation | kind | coder | memcpy | coder / memcpy | target | "
          "fastest peer | coder / peer |")
    print("|---|---|---|---|---|---|---|---|")
    for (operation, kind), fraction in MEMCPY_FRACTION.items():
        coder = found.get((operation, kind, LARGE, "coder"))
        memcpy = found.get((operation, kind, LARGE, "memcpy"))
        if coder is None or memcpy is None:
            continue
        peers = [(found[(operation, kind, LARGE, p)], p) for p in PEERS
                 if (operation, kind, LARGE, p) in found]
        peer_cell, peer_ratio = "none built", ""
        if peers:
            rate, name = max(peers)
            peer_cell = f"{mb(rate)} ({name})"
            peer_ratio = f"{coder / rate:.1f}"
            if coder / rate < PEER_FACTOR:
                missed.append(f"{operation} {kind}: {peer_ratio}x {name}")
        if coder / memcpy < fraction:
            missed.append(f"{operation} {kind}: {coder / memcpy:.3f} of memcpy")
        print(f"| {operation} | {kind} | {mb(coder)} | {mb(memcpy)} | "
              f"{coder / memcpy:.3f} | {fraction} | {peer_cell} | {peer_ratio} |")

    print()
    print("Every contender on 1 MiB inputs, MB/s of input")
    print()
    names = sorted({key[3] for key in found if key[2] == LARGE},
                   key=lambda name: (name != "coder", name))
    print("| operation | kind | " + " | ".join(names) + " |")
    print("|---|---|" + "---|" * len(names))
    for operation, kind in MEMCPY_FRACTION:
        cells = [found.get((operation, kind, LARGE, name)) for name in names]
        print(f"| {operation} | {kind} | " +
              " | ".join(mb(cell) if cell else "" for cell in cells) + " |")

    print()
    print("Short inputs: the coder against its own scalar path (target >= 1.00)")
    print()
    print("| operation | kind | bytes | coder | scalar | coder / scalar |")
    print("|---|---|---|---|---|---|")
    for (operation, kind, size, coder_name), coder in sorted(found.items()):
        if coder_name != "coder" or size >= LARGE:
            continue
        scalar = found.get((operation, kind, size, "scalar"))
        if scalar is None:
            continue
        print(f"| {operation} | {kind} | {size} | {mb(coder)} | {mb(scalar)} | "
              f"{coder / scalar:.2f} |")
        if coder / scalar < 1.0:
            missed.append(f"{operation} {kind} {size} B: {coder / scalar:.2f} of scalar")

    if missed:
        print()
        print("below target: " + "; ".join(missed))
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: ratios.py BENCHMARK_JSON")
    sys.exit(main(sys.argv[1]))
