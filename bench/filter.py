#!/usr/bin/env python3
"""Times the percent filter on files of each kind, from a file to /dev/null,
beside the library's own in-memory throughput on 1 MiB inputs and beside
python3 (urllib.parse) and jq (@uri), all in one run, and prints the ratios.

usage: filter.py PERCENT PERCENT_BENCH [--size BYTES] [--peer-size BYTES]
                 [--runs N] [--dir DIR]

The filter codes --size bytes of each kind (1 GiB unless told). The peers
read the whole input into memory, so they code the first --peer-size bytes
(64 MiB unless told) of the same files; throughput is in MB/s of input.
jq is installed with apt-get when it is missing and this runs as root, and
its column is left empty when it cannot be had. Exits with status 1 when a
ratio is below its target.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

LIBRARY_FRACTION = 0.7  # of the library's 1 MiB in-memory throughput
PEER_FACTOR = 3.0  # of the fastest peer
KINDS = ("text", "alnum", "binary")
ALNUM = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
MARKS = b"!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"

PYTHON_ENCODE = ("import sys, urllib.parse; sys.stdout.write("
                 "urllib.parse.quote_plus(sys.stdin.buffer.read(), safe=''))")
PYTHON_DECODE = ("import sys, urllib.parse; sys.stdout.buffer.write("
                 "urllib.parse.unquote_to_bytes("
                 "sys.stdin.buffer.read().replace(b'+', b' ')))")


def translation(kind):
    """Maps random bytes to bytes of a kind: text is 80% letters and digits,
    12% spaces and 8% punctuation, like the benchmark's 1 MiB inputs."""
    if kind == "binary":
        return bytes(range(256))
    if kind == "alnum":
        return bytes(ALNUM[b % len(ALNUM)] for b in range(256))
    return bytes(ALNUM[b % len(ALNUM)] if b < 205 else
                 32 if b < 236 else MARKS[b % len(MARKS)] for b in range(256))


def generate(path, kind, size):
    table = translation(kind)
    with open(path, "wb") as out:
        left = size
        while left > 0:
            block = os.urandom(min(left, 1 << 24)).translate(table)
            out.write(block)
            left -= len(block)


def timed(command, stdin_path, runs):
    """The median wall time of the command reading stdin_path."""
    times = []
    for _ in range(runs):
        with open(stdin_path, "rb") as source, \
                open(os.devnull, "wb") as sink:
            start = time.perf_counter()
            subprocess.run(command, stdin=source, stdout=sink, check=True)
            times.append(time.perf_counter() - start)
    return statistics.median(times)


def library_rates(bench):
    """The library's in-memory MB/s on 1 MiB inputs, from its benchmark."""
    report = subprocess.run(
        [bench, "--benchmark_filter=^(en|de)code/[a-z]+/1048576/coder$",
         "--benchmark_min_time=0.2", "--benchmark_repetitions=3",
         "--benchmark_format=json"],
        capture_output=True, check=True, text=True).stdout
    rates = {}
    for run in json.loads(report)["benchmarks"]:
        if run.get("aggregate_name") == "median":
            operation, kind = run["run_name"].split("/")[:2]
            rates[(operation, kind)] = run["bytes_per_second"] / 1e6
    return rates


def have_jq():
    if shutil.which("jq"):
        return True
    if hasattr(os, "geteuid") and os.geteuid() == 0 and shutil.which("apt-get"):
        subprocess.run(["apt-get", "install", "-y", "-qq", "jq"], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return shutil.which("jq") is not None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("percent")
    parser.add_argument("bench")
    parser.add_argument("--size", type=int, default=1 << 30)
    parser.add_argument("--peer-size", type=int, default=64 << 20)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--dir", help="where to keep the inputs (a scratch "
                        "folder unless told)")
    args = parser.parse_args()
    jq = have_jq()
    scratch = None if args.dir else tempfile.TemporaryDirectory()
    folder = args.dir or scratch.name
    os.makedirs(folder, exist_ok=True)

    rows, missed = [], []
    library = library_rates(args.bench)
    for kind in KINDS:
        plain = os.path.join(folder, f"{kind}.bin")
        encoded = os.path.join(folder, f"{kind}.enc")
        if not os.path.exists(plain) or os.path.getsize(plain) != args.size:
            generate(plain, kind, args.size)
            with open(plain, "rb") as source, open(encoded, "wb") as out:
                subprocess.run([args.percent], stdin=source, stdout=out,
                               check=True)
        peer_inputs = {}
        for name, path in (("encode", plain), ("decode", encoded)):
            peer_inputs[name] = os.path.join(folder, f"{kind}.{name}.peer")
            with open(path, "rb") as source, \
                    open(peer_inputs[name], "wb") as out:
                out.write(source.read(args.peer_size))
        for operation, path, flags in (("encode", plain, []),
                                       ("decode", encoded, ["-d"])):
            size = os.path.getsize(path)
            filter_rate = size / timed([args.percent, *flags], path,
                                       args.runs) / 1e6
            peer_path = peer_inputs[operation]
            peer_size = os.path.getsize(peer_path)
            script = PYTHON_ENCODE if operation == "encode" else PYTHON_DECODE
            peers = {"python3": peer_size / timed(
                [sys.executable, "-c", script], peer_path, args.runs) / 1e6}
            if jq and operation == "encode":
                peers["jq"] = peer_size / timed(["jq", "-sRr", "@uri"],
                                                peer_path, args.runs) / 1e6
            own = library[(operation, kind)]
            fastest = max(peers.values())
            if filter_rate / own < LIBRARY_FRACTION:
                missed.append(f"{operation} {kind}: {filter_rate / own:.2f} "
                              "of the library")
            if filter_rate / fastest < PEER_FACTOR:
                missed.append(f"{operation} {kind}: {filter_rate / fastest:.1f}"
                              "x the fastest peer")
            rows.append([operation, kind, f"{filter_rate:,.0f}", f"{own:,.0f}",
                         f"{filter_rate / own:.2f}",
                         f"{peers['python3']:,.1f}",
                         f"{peers['jq']:,.1f}" if "jq" in peers else "",
                         f"{filter_rate / fastest:,.0f}"])

    print(f"percent on {args.size / 2**20:,.0f} MiB files to /dev/null; "
          f"peers on the first {args.peer_size / 2**20:,.0f} MiB; MB/s of "
          f"input, medians of {args.runs}; targets: filter / library >= "
          f"{LIBRARY_FRACTION}, filter / fastest peer >= {PEER_FACTOR:g}")
    print()
    header = ["operation", "kind", "percent", "library, 1 MiB in memory",
              "percent / library", "python3", "jq", "percent / fastest peer"]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(row) + " |")
    if missed:
        print()
        print("below target: " + "; ".join(missed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
