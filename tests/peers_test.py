#!/usr/bin/env python3
"""Codes 10,000 random inputs per rule set through the library and through
a peer that states the same rules, and compares them byte for byte:
usage: peers_test.py PEERS_DRIVER. Node.js is one of the peers; without it
the test skips (status 77), except under CI=true, where it fails."""

import os
import random
import shutil
import struct
import subprocess
import sys
import urllib.parse

COUNT = 10_000
DRIVER = None  # the program under test, from the command line

# Node reads records as peers_driver does and writes the peer's results.
NODE_SCRIPT = r"""
const input = require("fs").readFileSync(0);
const code = {
  "whatwg-form": (s) => new URLSearchParams([["a", s]]).toString().slice(2),
  "component": encodeURIComponent,
}[process.argv[1]];
const out = [];
for (let p = 0; p < input.length;) {
  const length = input.readUInt32LE(p);
  const coded = Buffer.from(
      code(input.toString("utf8", p + 4, p + 4 + length)), "utf8");
  const size = Buffer.alloc(4);
  size.writeUInt32LE(coded.length);
  out.push(size, coded);
  p += 4 + length;
}
process.stdout.write(Buffer.concat(out));
"""


def records(items):
    return b"".join(struct.pack("<I", len(item)) + item for item in items)


def unrecords(data):
    items, p = [], 0
    while p < len(data):
        (length,) = struct.unpack_from("<I", data, p)
        items.append(data[p + 4:p + 4 + length])
        p += 4 + length
    return items


def coded(command, inputs):
    result = subprocess.run(command, input=records(inputs),
                            capture_output=True, check=False)
    if result.returncode != 0:
        sys.exit(f"{command[0]} failed ({result.returncode}): "
                 f"{result.stderr.decode(errors='replace')}")
    return unrecords(result.stdout)


def length(rng):
    """Mostly short, some past every path's blocks."""
    return rng.choice((rng.randrange(0, 8), rng.randrange(0, 80),
                       rng.randrange(0, 400)))


def random_bytes(rng):
    return bytes(rng.randrange(256) for _ in range(length(rng)))


def random_utf8(rng):
    """Valid UTF-8 of one to four bytes a character, ASCII favoured."""
    def character():
        limit = rng.choice((0x80, 0x80, 0x800, 0x10000, 0x110000))
        while True:
            c = rng.randrange(limit)
            if not 0xD800 <= c <= 0xDFFF:
                return chr(c)
    return "".join(character() for _ in range(length(rng))).encode()


def random_escaped(rng):
    """Escapes of either case, and '%' and '+' that start none."""
    units = ("%", "+", " ", "a", "Z", "7", "f", "G", "%4", "%e9", "%2B",
             "%2b", "%20", "%zz", "%%", "\xff")
    return "".join(rng.choice(units)
                   for _ in range(length(rng))).encode("latin-1")


def plus_as_space(data):
    return urllib.parse.unquote_to_bytes(data.replace(b"+", b" "))


def main():
    rng = random.Random(15)
    node = shutil.which("node") or shutil.which("nodejs")
    if node is None:
        print("node is not installed: the URL Standard's sets go unchecked")
        return 1 if os.environ.get("CI") == "true" else 77
    utf8 = [random_utf8(rng) for _ in range(COUNT)]
    escaped = [random_escaped(rng) for _ in range(COUNT)]
    binary = [random_bytes(rng) for _ in range(COUNT)]
    checks = [
        ("encode", "rfc3986", binary, "urllib.parse.quote(b, safe='')",
         lambda inputs: [urllib.parse.quote(b, safe="").encode()
                         for b in inputs]),
        ("encode", "whatwg-form", utf8, "Node's URLSearchParams",
         lambda inputs: coded([node, "-e", NODE_SCRIPT, "whatwg-form"],
                              inputs)),
        ("encode", "component", utf8, "Node's encodeURIComponent",
         lambda inputs: coded([node, "-e", NODE_SCRIPT, "component"],
                              inputs)),
        ("decode", "rfc3986", escaped, "urllib.parse.unquote_to_bytes",
         lambda inputs: [urllib.parse.unquote_to_bytes(b) for b in inputs]),
        ("decode", "form", escaped,
         "unquote_to_bytes with unquote_plus's '+'",
         lambda inputs: [plus_as_space(b) for b in inputs]),
    ]
    failed = 0
    for operation, rule_set, inputs, peer, code in checks:
        ours = coded([DRIVER, operation, rule_set], inputs)
        theirs = code(inputs)
        differ = [i for i, pair in enumerate(zip(ours, theirs))
                  if pair[0] != pair[1]]
        if len(ours) != len(inputs):
            failed = 1
            print(f"{operation} {rule_set}: {len(ours)} results for "
                  f"{len(inputs)} inputs")
        elif differ:
            failed = 1
            i = differ[0]
            print(f"{operation} {rule_set}: {len(differ)} of {len(inputs)} "
                  f"differ from {peer}; the first, {inputs[i]!r}: ours "
                  f"{ours[i]!r}, theirs {theirs[i]!r}")
        else:
            print(f"{operation} {rule_set}: {len(inputs)} inputs, "
                  f"{sum(map(len, inputs))} bytes, agree with {peer}")
    return failed


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: peers_test.py PEERS_DRIVER")
    DRIVER = sys.argv[1]
    sys.exit(main())
