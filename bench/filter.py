#!/usr/bin/env python3
"""Times the percent filter on cached files of each kind against the limits
that any filter reading with read(2) meets, in one run on the same files,
and prints the ratios beside their targets.

usage: filter.py PERCENT PERCENT_BENCH [--size BYTES] [--runs N] [--dir DIR]
                 [--check]

For each operation and kind, a round times, in turn:
  - percent FILE > /dev/null, against the lesser of a read-only pass over
    FILE with the filter's own read size (dd) and the library's in-memory
    speed on 1 MiB (PERCENT_BENCH, the benchmark of the bench preset, for
    0.1 s), each taken in the same round;
  - percent FILE | cat > /dev/null, against cat FILE | cat > /dev/null;
  - for -d --strict and --normalize, percent FILE > /dev/null against
    percent -d FILE > /dev/null, taken in the same round.
Each ratio is the median of --runs rounds (at least 5), with the least and
the greatest. Throughput is in MB/s of input.

The plain files are --size bytes (256 MiB unless told), and their encodings
are kept beside them for decoding: about 7.7 times --size of scratch space
in all (2 GB by default), in a scratch folder, or in --dir to keep them
between runs. The targets are printed beside the figures; the script fails
only with --check, when a median is below its target.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

# The filter's own read size: cli/options.h's kReadSize.
READ_SIZE = 1 << 17
# Targets: the filter to /dev/null against the lesser of reading and the
# library; to a pipe against cat | cat, where binary encoding writes 2.5
# bytes a byte read.
NULL_TARGET = 0.8
PIPE_TARGET = 0.9
PIPE_TARGET_BINARY_ENCODE = 0.4
# Strict decoding against lenient decoding, and normalising against
# decoding, both to /dev/null.
BESIDE_TARGETS = {"decode --strict": 0.9, "normalize": 0.8}
# Each operation: the filter's flags, whether it reads the plain files or
# their encodings, and the library's benchmark of the same work (the first
# one listed, which is the path that the coder chooses). Normalising is
# under rfc3986, as the library's benchmark of it.
OPERATIONS = (
    ("encode", [], False, "^encode/{kind}/1048576/coder$"),
    ("decode", ["-d"], True, "^decode/{kind}/1048576/coder$"),
    ("decode --strict", ["-d", "--strict"], True,
     "^decode-strict/{kind}/1048576/"),
    ("normalize", ["--normalize", "--set=rfc3986"], True,
     "^normalize/{kind}/1048576/"),
)
KINDS = ("text", "alnum", "binary")
ALNUM = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
MARKS = b"!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"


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


def timed(*commands):
    """The wall time of a pipeline of commands, the last one's output
    thrown away."""
    with open(os.devnull, "wb") as sink:
        start = time.perf_counter()
        processes = []
        for i, command in enumerate(commands):
            last = i == len(commands) - 1
            processes.append(subprocess.Popen(
                command, stdin=processes[-1].stdout if processes else None,
                stdout=sink if last else subprocess.PIPE))
            if len(processes) > 1:
                processes[-2].stdout.close()
        for process in processes:
            if process.wait() != 0:
                raise RuntimeError(f"{process.args} failed")
        return time.perf_counter() - start


def library_rate(bench, pattern):
    """The library's in-memory MB/s on 1 MiB inputs, from the first of its
    benchmarks that the pattern names."""
    listed = subprocess.run(
        [bench, "--benchmark_list_tests", f"--benchmark_filter={pattern}"],
        capture_output=True, check=True, text=True).stdout.split()
    if not listed:
        raise RuntimeError(f"no benchmark matches {pattern}")
    report = subprocess.run(
        [bench, f"--benchmark_filter=^{listed[0]}$",
         "--benchmark_min_time=0.1", "--benchmark_format=json"],
        capture_output=True, check=True, text=True).stdout
    return json.loads(report)["benchmarks"][0]["bytes_per_second"] / 1e6


def shown(ratios):
    return (f"{statistics.median(ratios):.2f} "
            f"({min(ratios):.2f}-{max(ratios):.2f})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("percent")
    parser.add_argument("bench")
    parser.add_argument("--size", type=int, default=256 << 20)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--dir", help="where to keep the inputs (a scratch "
                        "folder unless told)")
    parser.add_argument("--check", action="store_true",
                        help="exit with status 1 when a target is missed")
    args = parser.parse_args()
    if args.runs < 5:
        parser.error("--runs must be at least 5")
    scratch = None if args.dir else tempfile.TemporaryDirectory()
    folder = args.dir or scratch.name
    os.makedirs(folder, exist_ok=True)

    files = {}
    for kind in KINDS:
        plain = os.path.join(folder, f"{kind}.bin")
        encoded = os.path.join(folder, f"{kind}.enc")
        if not os.path.exists(plain) or os.path.getsize(plain) != args.size:
            generate(plain, kind, args.size)
            with open(plain, "rb") as source, open(encoded, "wb") as out:
                subprocess.run([args.percent], stdin=source, stdout=out,
                               check=True)
        files[kind] = (plain, encoded)

    rows, missed = [], []
    for operation, flags, reads_encoded, pattern in OPERATIONS:
        beside_target = BESIDE_TARGETS.get(operation)
        for kind in KINDS:
            path = files[kind][1 if reads_encoded else 0]
            size = os.path.getsize(path) / 1e6
            percent = [args.percent, *flags, path]
            rates = {"read": [], "library": [], "null": [], "cat": [],
                     "pipe": [], "-d": []}
            for _ in range(args.runs):
                rates["library"].append(
                    library_rate(args.bench, pattern.format(kind=kind)))
                rates["read"].append(size / timed(
                    ["dd", f"if={path}", "of=/dev/null", f"bs={READ_SIZE}",
                     "status=none"]))
                rates["null"].append(size / timed(percent))
                if beside_target is not None:
                    rates["-d"].append(
                        size / timed([args.percent, "-d", path]))
                rates["cat"].append(size / timed(["cat", path], ["cat"]))
                rates["pipe"].append(size / timed(percent, ["cat"]))
            to_null = [p / min(r, own) for p, r, own in
                       zip(rates["null"], rates["read"], rates["library"])]
            to_pipe = [p / c for p, c in zip(rates["pipe"], rates["cat"])]
            to_decode = [p / d for p, d in zip(rates["null"], rates["-d"])]
            pipe_target = (PIPE_TARGET_BINARY_ENCODE
                           if (operation, kind) == ("encode", "binary")
                           else PIPE_TARGET)
            checks = [("/dev/null", to_null, NULL_TARGET),
                      ("a pipe", to_pipe, pipe_target)]
            if beside_target is not None:
                checks.append(("/dev/null beside -d", to_decode,
                               beside_target))
            for name, ratios, target in checks:
                if statistics.median(ratios) < target:
                    missed.append(f"{operation} {kind} to {name}: "
                                  f"{statistics.median(ratios):.2f}")
            median = {key: statistics.median(value)
                      for key, value in rates.items() if value}
            rows.append([operation, kind, f"{median['read']:,.0f}",
                         f"{median['library']:,.0f}",
                         f"{median['null']:,.0f}",
                         f"{shown(to_null)} (≥ {NULL_TARGET})",
                         f"{median['cat']:,.0f}", f"{median['pipe']:,.0f}",
                         f"{shown(to_pipe)} (≥ {pipe_target})",
                         f"{shown(to_decode)} (≥ {beside_target})"
                         if beside_target is not None else "-"])

    print(f"percent on {args.size / 2**20:,.0f} MiB files of each kind (their "
          f"encodings to decode); MB/s of input, medians of {args.runs} "
          f"rounds; ratios as median (least-greatest) (target); read-only "
          f"pass: dd bs={READ_SIZE}")
    print()
    # The pipes in the names are escaped for the Markdown table.
    header = ["operation", "kind", "read-only", "library, 1 MiB in memory",
              "percent > /dev/null", "÷ min(read-only, library)",
              "cat \\| cat", "percent \\| cat", "÷ cat \\| cat",
              "÷ percent -d > /dev/null"]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(row) + " |")
    if missed:
        print()
        print("below target: " + "; ".join(missed))
    return 1 if missed and args.check else 0


if __name__ == "__main__":
    sys.exit(main())
