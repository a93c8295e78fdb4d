#!/usr/bin/env python3
"""Prints ratio tables from one run of percent_bench, given as the JSON that
--benchmark_out writes: each path of the coder against memcpy and against
the SSE2 path, each path under every other rule set against the form rules,
decoding in place against decoding into a separate buffer,
the string functions against the coder, the coder against its peers, and
short inputs against the scalar and SSE2 paths.

Where the run has repetitions, takes each benchmark's fastest one: other
work on a shared machine only ever slows a repetition down, so the fastest
is the nearest to what the code does on its own. --median takes the medians
instead. Each ratio is printed with its target beside it, and the cells
below target are listed at the end; the run is only as steady as the machine
it ran on, so a miss fails only under --check, which exits with status 1.
"""

import json
import sys

LARGE = 1 << 20
CELLS = [(op, kind) for op in ("encode", "decode")
         for kind in ("text", "alnum", "binary")]
PATHS = ("avx2", "ssse3", "sse2", "scalar")

# The least that each path must reach on 1 MiB inputs, as a fraction of
# memcpy's throughput in the same run, in the order of CELLS.
MEMCPY_FRACTION = {
    "avx2": (0.22, 0.85, 0.22, 0.16, 0.80, 0.16),
    "ssse3": (0.12, 0.40, 0.12, 0.10, 0.65, 0.10),
    "sse2": (0.03, 0.20, 0.015, 0.03, 0.20, 0.02),
}
# The least multiple of the SSE2 path's throughput in the same run.
SSE2_MULTIPLE = {
    "avx2": (5, None, 5, 4, None, 4),
}
IN_PLACE_FRACTION = 0.9  # of decoding into a separate buffer, text and binary
PEER_FACTOR = 2.0  # the coder against the fastest peer
STRING_FRACTION = 0.9  # the string functions, of the coder into a buffer
PEERS = ("libcurl", "boost_url")
SHORT_MULTIPLE_OF_SSE2 = 2.0  # the chosen path at 64 and 256 bytes
# Each path under the other rule sets, named PATH@SET, against the same path
# under the form rules.
SETS = ("whatwg-form", "rfc3986", "component", "custom")
SET_FRACTION = 0.9


def throughputs(report, median=False):
    """Maps (operation, kind, size, contender) to bytes per second: the
    fastest repetition, or with median the median, or the only run."""
    runs = report["benchmarks"]
    # A run without repetitions has no medians: its only runs stand.
    median = median and any(run.get("run_type") == "aggregate" for run in runs)
    found = {}
    for run in runs:
        if run.get("error_occurred"):
            continue
        aggregate = run.get("run_type") == "aggregate"
        if median != aggregate or (median and
                                   run.get("aggregate_name") != "median"):
            continue
        operation, kind, size, contender = run["run_name"].split("/")[:4]
        key = (operation, kind, int(size), contender)
        found[key] = max(found.get(key, 0), run["bytes_per_second"])
    return found


def mb(rate):
    return f"{rate / 1e6:,.0f}"


def table(title, header, rows):
    print(title)
    print()
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print()


def main(path, median=False, check=False):
    with open(path, encoding="utf-8") as file:
        found = throughputs(json.load(file), median)
    missed = []

    def get(operation, kind, contender, size=LARGE):
        return found.get((operation, kind, size, contender))

    def cell(ratio, target, what, digits=2):
        if ratio is None:
            return ""
        text = f"{ratio:.{digits}f}"
        if target is not None:
            text += f" (≥ {target:g})"
            if ratio < target:
                missed.append(f"{what}: {ratio:.{digits}f} < {target:g}")
        return text

    header = ["path"] + [f"{op[:3]} {kind}" for op, kind in CELLS]
    rows = []
    for name in PATHS:
        targets = MEMCPY_FRACTION.get(name, (None,) * len(CELLS))
        row = [name]
        for (operation, kind), target in zip(CELLS, targets):
            rate, memcpy = get(operation, kind, name), get(operation, kind, "memcpy")
            row.append(cell(rate / memcpy if rate and memcpy else None, target,
                            f"{name} {operation} {kind} of memcpy", 3))
        rows.append(row)
    table("1 MiB inputs: each path as a fraction of memcpy in the same run "
          "(target)", header, rows)

    rows = []
    for name in PATHS:
        targets = SSE2_MULTIPLE.get(name, (None,) * len(CELLS))
        row = [name]
        for (operation, kind), target in zip(CELLS, targets):
            rate, sse2 = get(operation, kind, name), get(operation, kind, "sse2")
            row.append(cell(rate / sse2 if rate and sse2 else None, target,
                            f"{name} {operation} {kind} of sse2"))
        rows.append(row)
    table("1 MiB inputs: each path as a multiple of the SSE2 path (target)",
          header, rows)

    for rule_set in SETS:
        rows = []
        for name in PATHS:
            row = [name]
            for operation, kind in CELLS:
                rate = get(operation, kind, f"{name}@{rule_set}")
                form = get(operation, kind, name)
                row.append(cell(rate / form if rate and form else None,
                                SET_FRACTION,
                                f"{name}@{rule_set} {operation} {kind} of form"))
            if any(row[1:]):
                rows.append(row)
        if rows:
            table(f"1 MiB inputs: each path under the {rule_set} rules as a "
                  "fraction of the form rules (target)", header, rows)

    rows = []
    for name in ("coder",) + PATHS:
        for kind in ("text", "alnum", "binary"):
            apart = get("decode", kind, name)
            in_place = get("decode", kind, name + "-in-place")
            if not apart or not in_place:
                continue
            target = IN_PLACE_FRACTION if kind != "alnum" else None
            rows.append([name, kind, mb(apart), mb(in_place),
                         cell(in_place / apart, target,
                              f"{name} {kind} in place")])
    table("1 MiB inputs: decoding in place against a separate buffer, MB/s",
          ["path", "kind", "separate", "in place", "in place / separate"],
          rows)

    rows = []
    for operation, kind in CELLS:
        coder = get(operation, kind, "coder")
        string, append = get(operation, kind, "string"), get(operation, kind, "append")
        if not coder or not string or not append:
            continue
        rows.append([operation, kind, mb(coder), mb(string), mb(append),
                     cell(string / coder, STRING_FRACTION,
                          f"{operation} {kind} string"),
                     cell(append / coder, STRING_FRACTION,
                          f"{operation} {kind} append")])
    table("1 MiB inputs: the string functions against the coder into a buffer, "
          "MB/s", ["operation", "kind", "coder", "new string", "reused string",
                   "new / coder", "reused / coder"], rows)

    rows = []
    for operation, kind in CELLS:
        coder, memcpy = get(operation, kind, "coder"), get(operation, kind, "memcpy")
        if not coder:
            continue
        peers = [(get(operation, kind, p), p) for p in PEERS
                 if get(operation, kind, p)]
        peer_cell, ratio_cell = "none built", ""
        if peers:
            rate, name = max(peers)
            peer_cell = f"{mb(rate)} ({name})"
            ratio_cell = cell(coder / rate, PEER_FACTOR,
                              f"coder {operation} {kind} of {name}", 1)
        rows.append([operation, kind, mb(coder), mb(memcpy) if memcpy else "",
                     peer_cell, ratio_cell])
    table("1 MiB inputs: the coder (the path chosen for this CPU) against the "
          "fastest peer, MB/s",
          ["operation", "kind", "coder", "memcpy", "fastest peer",
           "coder / peer"], rows)

    names = sorted({key[3] for key in found
                    if key[2] == LARGE and "@" not in key[3]},
                   key=lambda name: (name != "coder", name))
    table("Every contender on 1 MiB inputs, MB/s",
          ["operation", "kind"] + names,
          [[operation, kind] + [mb(get(operation, kind, name))
                                if get(operation, kind, name) else ""
                                for name in names]
           for operation, kind in CELLS])

    rows = []
    sizes = sorted({key[2] for key in found if key[2] < LARGE})
    for operation, kind in CELLS:
        for size in sizes:
            coder = get(operation, kind, "coder", size)
            scalar = get(operation, kind, "scalar", size)
            sse2 = get(operation, kind, "sse2", size)
            if not coder or not scalar:
                continue
            scalar_target = 1.0 if size <= 64 else None
            sse2_target = (SHORT_MULTIPLE_OF_SSE2
                           if size in (64, 256) and kind != "alnum" else None)
            rows.append([operation, kind, str(size), mb(coder), mb(scalar),
                         mb(sse2) if sse2 else "",
                         cell(coder / scalar, scalar_target,
                              f"{operation} {kind} {size} B of scalar"),
                         cell(coder / sse2 if sse2 else None, sse2_target,
                              f"{operation} {kind} {size} B of sse2")])
    table("Short inputs: the coder (the chosen path) against the scalar and "
          "SSE2 paths, MB/s",
          ["operation", "kind", "bytes", "coder", "scalar", "sse2",
           "coder / scalar", "coder / sse2"], rows)

    pairs_tables(get, cell, table)

    if missed:
        print("below target: " + "; ".join(missed))
    return 1 if check and missed else 0


# Form data's pairs, on 1 MiB of each shape ("form": names of 3 to 12
# letters, values of 0 to 200 bytes of text; "dense": one byte each), per
# path: parsing into decoded pairs against the same path's plain decode of
# the same bytes and against Boost.URL's params_view, decoding; serialising
# against the same path's encode of the names and values, the pairs held as
# strings of their own ("serialize"), and as views of one parsed buffer
# ("serialize-decoded"), shown beside it without a target of its own.
PAIR_SHAPES = ("form", "dense")
PAIRS_OF_DECODE = 0.7
PAIRS_OF_BOOST = 10.0
SERIALIZE_OF_ENCODE = 0.8


def pairs_tables(get, cell, table):
    header = ["path"]
    for shape in PAIR_SHAPES:
        header += [f"parse {shape} / decode", f"parse {shape} / Boost.URL",
                   f"serialise {shape} / encode"]
    rows = []
    for name in PATHS:
        row = [name]
        for shape in PAIR_SHAPES:
            parse = get("pairs", shape, name)
            plain = get("pairs-plain", shape, name)
            boost = get("pairs", shape, "boost_url")
            serialise = get("serialize", shape, name)
            encode = get("serialize-plain", shape, name)
            row += [cell(parse / plain if parse and plain else None,
                         PAIRS_OF_DECODE, f"{name} parse {shape} of decode"),
                    cell(parse / boost if parse and boost else None,
                         PAIRS_OF_BOOST, f"{name} parse {shape} of Boost.URL",
                         1),
                    cell(serialise / encode if serialise and encode else None,
                         SERIALIZE_OF_ENCODE,
                         f"{name} serialise {shape} of encode")]
        if any(row[1:]):
            rows.append(row)
    if rows:
        table("1 MiB of form data: pairs against the same path's plain "
              "coding and against Boost.URL (target)", header, rows)
    rows = []
    for shape in PAIR_SHAPES:
        for name in PATHS + ("boost_url",):
            rates = [get(operation, shape, name) for operation in
                     ("pairs", "pairs-raw", "pairs-plain", "serialize",
                      "serialize-decoded", "serialize-plain")]
            if any(rates):
                rows.append([shape, name] + [mb(r) if r else "" for r in rates])
    if rows:
        table("1 MiB of form data, MB/s",
              ["shape", "path", "parse", "raw pairs, sized", "plain decode",
               "serialise", "serialise views", "plain encode"], rows)


if __name__ == "__main__":
    OPTIONS = ("--median", "--check")
    arguments = [a for a in sys.argv[1:] if a not in OPTIONS]
    if len(arguments) != 1:
        sys.exit("usage: ratios.py [--median] [--check] BENCHMARK_JSON")
    sys.exit(main(arguments[0], "--median" in sys.argv[1:],
                  "--check" in sys.argv[1:]))
