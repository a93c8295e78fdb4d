#!/usr/bin/env python3
"""Codes 10,000 random inputs per rule set through the library and through
a peer that states the same rules, and compares them byte for byte; parses
10,000 random form bodies and serialises 10,000 random lists of pairs the
same way: usage: peers_test.py PEERS_DRIVER. Node.js is one of the peers; without it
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


# Form data: Node reads records as peers_driver does. "pairs" parses each
# body with URLSearchParams and writes its pairs as one record of a record
# for each name and value; "serialize" reads such lists and writes
# URLSearchParams' toString().
NODE_PAIRS_SCRIPT = r"""
const input = require("fs").readFileSync(0);
const out = [];
const record = (bytes) => {
  const size = Buffer.alloc(4);
  size.writeUInt32LE(bytes.length);
  return [size, bytes];
};
for (let p = 0; p < input.length;) {
  const length = input.readUInt32LE(p);
  const body = input.subarray(p + 4, p + 4 + length);
  if (process.argv[1] === "pairs") {
    const parts = [];
    for (const [name, value] of new URLSearchParams(body.toString("utf8"))) {
      parts.push(...record(Buffer.from(name, "utf8")),
                 ...record(Buffer.from(value, "utf8")));
    }
    out.push(...record(Buffer.concat(parts)));
  } else {
    const items = [];
    for (let q = 0; q < body.length;) {
      const size = body.readUInt32LE(q);
      items.push(body.toString("utf8", q + 4, q + 4 + size));
      q += 4 + size;
    }
    const pairs = [];
    for (let i = 0; i < items.length; i += 2) pairs.push([items[i], items[i + 1]]);
    out.push(...record(Buffer.from(new URLSearchParams(pairs).toString(), "utf8")));
  }
  p += 4 + length;
}
process.stdout.write(Buffer.concat(out));
"""


def random_body(rng, raw_non_ascii):
    """Form bodies of the units that splitters get wrong. Every escape of a
    byte above 0x7F is part of a whole UTF-8 character, and no plain unit
    is a hexadecimal digit, so that a stray '%' never makes one: the decoded
    bytes are always UTF-8, which the peers' strings hold exactly. Half the
    bodies hold raw non-ASCII characters and half a stray '%': Node's
    URLSearchParams (v20) turns raw non-ASCII into U+FFFD in a body that
    also holds a stray '%' and a valid escape, as in "%%41\xe9"."""
    units = ["&", "&&", "=", "==", "+", "%26", "%3D", "%3d", "%2B", "%20",
             ";", "x", "yz", "Q", "_-.~*", " ", "%C3%A9", "%e2%80%a0",
             "%F0%9F%98%80", "%00", "%41", "\n"]
    units += (["\xe9", "\u2020", "\U0001F600"] if raw_non_ascii
              else ["%", "%4", "%%", "%4&"])
    body = "".join(rng.choice(units) for _ in range(length(rng)))
    if rng.random() < 0.2:
        body = "&" + body
    if rng.random() < 0.2:
        body += "&"
    return body.encode()


def random_pairs(rng):
    """Lists of pairs whose names and values hold what serialising must
    escape, and what URLSearchParams passes."""
    units = ("&", "=", "+", "%", " ", "*-._", "~", "a", "Z9", "\xe9",
             "\U0001F600", "\n", "\0", ";", "%41")
    def part():
        if rng.random() < 0.3:
            return random_utf8(rng).decode()[:40].encode()
        return "".join(rng.choice(units)
                       for _ in range(rng.randrange(0, 12))).encode()
    return [(part(), part()) for _ in range(rng.randrange(0, 8))]


def pair_list(pairs):
    return records([item for pair in pairs for item in pair])


def python_pairs(bodies):
    return [pair_list([(name.encode(), value.encode()) for name, value in
                       urllib.parse.parse_qsl(body.decode(),
                                              keep_blank_values=True)])
            for body in bodies]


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
    bodies = [random_body(rng, i % 2 == 0) for i in range(COUNT)]
    lists = [pair_list(random_pairs(rng)) for _ in range(COUNT)]
    checks += [
        ("pairs", "form", bodies, "Node's URLSearchParams",
         lambda inputs: coded([node, "-e", NODE_PAIRS_SCRIPT, "pairs"],
                              inputs)),
        ("pairs", "form", bodies, "parse_qsl(keep_blank_values=True)",
         python_pairs),
        ("serialize", "whatwg-form", lists,
         "Node's URLSearchParams.toString()",
         lambda inputs: coded([node, "-e", NODE_PAIRS_SCRIPT, "serialize"],
                              inputs)),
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
