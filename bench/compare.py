#!/usr/bin/env python3
"""Times this tree's benchmark against an older commit's, side by side in one
run, and prints new / old for each path under the form rules on 1 MiB
inputs, with the target beside each cell:
    bench/compare.py [--rounds N] [--core N] [--check] COMMIT
The commit's sources are exported (git archive) into build/compare/COMMIT
and built with the bench preset, as this tree is. The two binaries run in
turn, N rounds (5 unless told), each round three repetitions, and each
benchmark's fastest repetition stands, as in ratios.py. --core runs both
benchmarks on that one core (taskset), and not the builds; unpinned, the
two may land on cores of different speeds. --check exits with status 1 when
a cell is below its target.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

TARGET = 0.97
CELLS = [(op, kind) for op in ("encode", "decode")
         for kind in ("text", "alnum", "binary")]
# The paths are those that this tree's benchmark times under other rules as
# PATH@SET, best first: one added since the older commit appears, with no
# old figure.
CELL_PATTERN = "^(en|de)code/(text|alnum|binary)/1048576/("
BINARY = "build/bench/bench/percent_bench"


def run(*command, cwd=None, stderr=None):
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=stderr)


def build(tree):
    run("cmake", "--preset", "bench", cwd=tree)
    run("cmake", "--build", "--preset", "bench", "--parallel",
        os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4"), cwd=tree)
    return os.path.join(tree, BINARY)


def export(commit, root):
    sha = subprocess.run(["git", "rev-parse", "--verify", commit + "^{commit}"],
                         cwd=root, check=True, capture_output=True,
                         text=True).stdout.strip()
    tree = os.path.join(root, "build", "compare", sha[:12])
    if not os.path.isdir(tree):
        os.makedirs(tree)
        archive = subprocess.run(["git", "archive", sha], cwd=root,
                                 check=True, capture_output=True).stdout
        subprocess.run(["tar", "-x", "-C", tree], input=archive, check=True)
    return tree, sha


def paths(binary):
    listing = subprocess.run([binary, "--benchmark_list_tests",
                              "--benchmark_filter=^encode/text/1048576/"],
                             check=True, capture_output=True,
                             text=True).stdout.split()
    found = []
    for name in listing:
        contender = name.split("/")[3]
        if "@" in contender and contender.split("@")[0] not in found:
            found.append(contender.split("@")[0])
    return found


def fastest(binary, names, found, core=None):
    pattern = CELL_PATTERN + "|".join(names) + ")$"
    pin = ("taskset", "-c", str(core)) if core is not None else ()
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        run(*pin, binary, f"--benchmark_filter={pattern}",
            "--benchmark_repetitions=3", "--benchmark_min_time=0.05",
            "--benchmark_enable_random_interleaving=true",
            f"--benchmark_out={out.name}", "--benchmark_out_format=json",
            stderr=subprocess.DEVNULL)
        for bench in json.load(out)["benchmarks"]:
            if bench.get("run_type") == "aggregate":
                continue
            name = bench["run_name"]
            found[name] = max(found.get(name, 0), bench["bytes_per_second"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("commit")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--core", type=int)
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    root = subprocess.run(["git", "rev-parse", "--show-toplevel"], check=True,
                          capture_output=True, text=True).stdout.strip()
    old_tree, sha = export(args.commit, root)
    binaries = {"old": build(old_tree), "new": build(root)}
    names = ["coder"] + paths(binaries["new"])
    found = {"old": {}, "new": {}}
    for r in range(args.rounds):
        # Each goes first in every other round.
        for which in ("old", "new") if r % 2 == 0 else ("new", "old"):
            fastest(binaries[which], names, found[which], args.core)

    print(f"1 MiB inputs, form rules: this tree / {sha[:12]}, the fastest of "
          f"{3 * args.rounds} repetitions each, run in turn (target)")
    print()
    print("| path | " + " | ".join(f"{op[:3]} {kind}" for op, kind in CELLS)
          + " |")
    print("|" + "---|" * (len(CELLS) + 1))
    missed = []
    for name in names:
        cells = []
        for operation, kind in CELLS:
            key = f"{operation}/{kind}/1048576/{name}"
            old, new = found["old"].get(key), found["new"].get(key)
            if not old or not new:
                cells.append("")
                continue
            ratio = new / old
            cells.append(f"{ratio:.2f} (≥ {TARGET:g})")
            if ratio < TARGET:
                missed.append(f"{name} {operation} {kind}: {ratio:.2f}")
        if any(cells):
            print(f"| {name} | " + " | ".join(cells) + " |")
    print()
    if missed:
        print("below target: " + "; ".join(missed))
    return 1 if args.check and missed else 0


if __name__ == "__main__":
    sys.exit(main())
