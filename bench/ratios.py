#!/usr/bin/env python3
"""Prints ratio tables from one run of percent_bench, given as the JSON that
--benchmark_out writes: each path of the coder against the ceiling (a vector
loop that only reads the input and writes the result's length) and against
the SSE2 path, each path under every other rule set against the form rules,
decoding in place against decoding into a separate buffer, the string
functions against the coder, the coder against its peers, and short inputs
in ns per call against the loop that a user writes by hand, for the chosen
path and for each other path forced.

The paths are those that the run names in its context, best first, so that
a path added to the coder's table appears here with no change.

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

# The least that each path must reach on 1 MiB inputs, as a fraction of the
# ceiling's throughput in the same run, in the order of CELLS: the targets
# that were set against memcpy, restated against the ceiling, which writes
# the result's length where memcpy writes the input's.
CEILING_FRACTION = {
    "avx2": (0.24, 0.85, 0.40, 0.16, 0.80, 0.12),
    "ssse3": (0.13, 0.40, 0.22, 0.10, 0.65, 0.08),
    "sse2": (0.03, 0.20, 0.028, 0.03, 0.20, 0.015),
}
# The least multiple of the SSE2 path's throughput in the same run.
SSE2_MULTIPLE = {
    "avx2": (5, None, 5, 4, None, 4),
}
IN_PLACE_FRACTION = 0.9  # of decoding into a separate buffer, text and binary
PEER_FACTOR = 2.0  # the coder against the fastest peer
STRING_FRACTION = 0.9  # the string functions, of the coder into a buffer
PEERS = ("libcurl", "boost_url")
# Short inputs, text and binary: the chosen path, and each path named here
# when forced, at least as fast as the loop by hand up to 64 bytes, and this
# much faster from 8 bytes up.
SHORT_LIMIT = 64
SHORT_FROM = 8
SHORT_MULTIPLE = 1.3
SHORT_FORCED = ("avx2",)
# Each path under the other rule sets, named PATH@SET, against the same path
# under the form rules.
SETS = ("whatwg-form", "rfc3986", "component", "custom")
SET_FRACTION = 0.9


def paths_of(report, found):
    """The coder's paths, best first, as the run's context names them; for a
    run without that context, those timed under another set of rules."""
    named = report.get("context", {}).get("paths")
    if named:
        return tuple(named.split(","))
    return tuple(sorted({key[3].split("@")[0] for key in found
                         if "@" in key[3]}))


UNIT_NS = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}


def throughputs(report, median=False):
    """Maps (operation, kind, size, contender) to bytes per second, and the
    same with "calls" added to calls per second: the fastest repetition, or
    with median the median, or the only run."""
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
        # Calls per second, under the key's "calls" twin.
        per_call = run["cpu_time"] * UNIT_NS[run.get("time_unit", "ns")]
        twin = key + ("calls",)
        found[twin] = max(found.get(twin, 0), 1e9 / per_call)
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
        report = json.load(file)
    found = throughputs(report, median)
    paths = paths_of(report, found)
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
    for name in paths + ("memcpy",):
        targets = CEILING_FRACTION.get(name, (None,) * len(CELLS))
        row = [name]
        for (operation, kind), target in zip(CELLS, targets):
            rate = get(operation, kind, name)
            ceiling = get(operation, kind, "ceiling")
            row.append(cell(rate / ceiling if rate and ceiling else None,
                            target, f"{name} {operation} {kind} of ceiling", 3))
        rows.append(row)
    width = report.get("context", {}).get("ceiling", "vectors")
    table("1 MiB inputs: each path as a fraction of the ceiling, a loop of "
          f"{width} that reads the input and writes the result's length, in "
          "the same run (target)", header, rows)

    rows = []
    for name in paths:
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
        for name in paths:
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
    for name in ("coder",) + paths:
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
        coder, ceiling = get(operation, kind, "coder"), get(operation, kind, "ceiling")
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
        rows.append([operation, kind, mb(coder), mb(ceiling) if ceiling else "",
                     peer_cell, ratio_cell])
    table("1 MiB inputs: the coder (the path chosen for this CPU) against the "
          "fastest peer, MB/s",
          ["operation", "kind", "coder", "ceiling", "fastest peer",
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

    sizes = sorted({key[2] for key in found if key[2] < LARGE})
    forced = [name for name in paths if any(
        key[3] == "coder=" + name and key[2] < LARGE for key in found)]

    def ns(operation, kind, contender, size):
        calls = found.get((operation, kind, size, contender, "calls"))
        return 1e9 / calls if calls else None

    rows = []
    for operation, kind in CELLS:
        for size in sizes:
            plain = ns(operation, kind, "plain", size)
            coder = ns(operation, kind, "coder", size)
            if not plain or not coder:
                continue
            targeted = kind != "alnum" and size <= SHORT_LIMIT
            target = (SHORT_MULTIPLE if size >= SHORT_FROM else 1.0
                      ) if targeted else None
            row = [operation, kind, str(size), f"{plain:.1f}", f"{coder:.1f}",
                   cell(plain / coder, target,
                        f"{operation} {kind} {size} B coder of plain")]
            for name in forced:
                time = ns(operation, kind, "coder=" + name, size)
                row += [f"{time:.1f}" if time else "",
                        cell(plain / time if time else None,
                             target if name in SHORT_FORCED else None,
                             f"{operation} {kind} {size} B {name} of plain")]
            rows.append(row)
    table(f"Short inputs: ns per call, the loop by hand and PercentCoder with "
          f"the chosen path ({paths[0] if paths else '?'}) and with each "
          "other path forced; plain / coder is how many times faster the "
          "coder is (target)",
          ["operation", "kind", "bytes", "plain", "coder", "plain / coder"]
          + [column for name in forced
             for column in (name, f"plain / {name}")], rows)

    pairs_tables(get, cell, table, paths)
    url_tables(get, cell, paths)

    if missed:
        print("below target: " + "; ".join(missed))
    return 1 if check and missed else 0


# Form data's pairs, on 1 MiB of each shape ("form": names of 3 to 12
# letters, values of 0 to 200 bytes of text; "dense": one byte each), per
# path: parsing into decoded pairs against the same path's plain decode of
# the same bytes and against Boost.URL's params_view, decoding; serialising
# against the same path's encode of the names and values.
PAIR_SHAPES = ("form", "dense")
PAIRS_OF_DECODE = 0.7
PAIRS_OF_BOOST = 10.0
SERIALIZE_OF_ENCODE = 0.8


def pairs_tables(get, cell, table, paths):
    header = ["path"]
    for shape in PAIR_SHAPES:
        header += [f"parse {shape} / decode", f"parse {shape} / Boost.URL",
                   f"serialise {shape} / encode"]
    rows = []
    for name in paths:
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
        for name in paths + ("boost_url",):
            rates = [get(operation, shape, name) for operation in
                     ("pairs", "pairs-raw", "pairs-plain", "serialize",
                      "serialize-plain")]
            if any(rates):
                rows.append([shape, name] + [mb(r) if r else "" for r in rates])
    if rows:
        table("1 MiB of form data, MB/s",
              ["shape", "path", "parse", "raw pairs, sized", "plain decode",
               "serialise", "plain encode"], rows)

# ---------------------------------------------------------------------------
# The URL Standard's sets and rules that keep escapes (PATH@SET against the
# same path's form rules), normalising against decoding, the first byte to
# encode against encoding alnum, and strict decoding against lenient.
URL_SETS = ("url-c0-control", "url-fragment", "url-query",
            "url-special-query", "url-path", "url-path-valid",
            "url-query-escape")
URL_SET_FRACTION = 0.9
NORMALIZE_FRACTION = 0.8  # of the same path's decode, text and binary
FIRST_FRACTION = 0.9  # the first byte to encode, of encoding alnum
STRICT_FRACTION = 0.9  # strict decoding, of lenient, every kind
SCAN_FRACTION = 1.0  # FindInvalidEscape, of the same path's decode
# (strict, lenient) pairs: the string functions, the C interface, the
# stream decoder.
STRICT_PAIRS = (("decode-strict", "decode-string"),
                ("decode-c-strict", "decode-c"),
                ("decode-stream-strict", "decode-stream"))


def url_tables(get, cell, paths):
    header = ["set"] + [f"{op[:3]} {kind}" for op, kind in CELLS]
    for name in paths:
        rows = []
        for rule_set in URL_SETS:
            row = [rule_set]
            for operation, kind in CELLS:
                rate = get(operation, kind, f"{name}@{rule_set}")
                form = get(operation, kind, name)
                row.append(cell(rate / form if rate and form else None,
                                URL_SET_FRACTION,
                                f"{name}@{rule_set} {operation} {kind} of form"))
            if any(row[1:]):
                rows.append(row)
        if rows:
            table(f"1 MiB inputs: the {name} path under the URL sets and "
                  "rules that keep escapes, as a fraction of the form rules "
                  "(target)", header, rows)

    kinds = ("text", "alnum", "binary")
    rows = []
    for name in paths:
        row = [name]
        for kind in kinds:
            rate, decode = get("normalize", kind, name), get("decode", kind, name)
            target = NORMALIZE_FRACTION if kind != "alnum" else None
            row.append(cell(rate / decode if rate and decode else None, target,
                            f"{name} normalize {kind} of decode"))
        rate, encode = (get("first-to-encode", "alnum", name),
                        get("encode", "alnum", name))
        row.append(cell(rate / encode if rate and encode else None,
                        FIRST_FRACTION, f"{name} first-to-encode of encode"))
        for kind in kinds:
            rate, decode = (get("find-invalid-escape", kind, name),
                            get("decode", kind, name))
            row.append(cell(rate / decode if rate and decode else None,
                            SCAN_FRACTION,
                            f"{name} find-invalid-escape {kind} of decode"))
        if any(row[1:]):
            rows.append(row)
    table("1 MiB inputs: normalising (rfc3986) of decoding, the first byte "
          "to encode of encoding alnum, FindInvalidEscape of decoding "
          "(target)",
          ["path"] + [f"normalize {k}" for k in kinds] + ["first alnum"]
          + [f"scan {k}" for k in kinds], rows)

    rows = []
    for name in paths:
        for strict, lenient in STRICT_PAIRS:
            row = [name, strict]
            for kind in kinds:
                rate, base = get(strict, kind, name), get(lenient, kind, name)
                row.append(cell(rate / base if rate and base else None,
                                STRICT_FRACTION,
                                f"{name} {strict} {kind} of {lenient}"))
            if any(row[2:]):
                rows.append(row)
    table("1 MiB inputs: strict decoding as a fraction of lenient (target)",
          ["path", "strict"] + list(kinds), rows)


if __name__ == "__main__":
    OPTIONS = ("--median", "--check")
    arguments = [a for a in sys.argv[1:] if a not in OPTIONS]
    if len(arguments) != 1:
        sys.exit("usage: ratios.py [--median] [--check] BENCHMARK_JSON")
    sys.exit(main(arguments[0], "--median" in sys.argv[1:],
                  "--check" in sys.argv[1:]))
