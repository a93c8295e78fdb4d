#!/usr/bin/env python3
"""Runs the percent filter as a process and checks what it writes and
returns: usage: cli_test.py PERCENT [unittest arguments]. The test named
Large streams 5 GiB through it and is left to the label `large`."""

import os
import random
import resource
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

PERCENT = None  # the program under test, from the command line


def run(*args, stdin=b"", **kwargs):
    return subprocess.run([PERCENT, *args], input=stdin, capture_output=True,
                          check=False, **kwargs)


def quote(data):
    """The coder's encoding, as Python's quote_plus with only letters and
    digits safe, which is the same rule."""
    return urllib.parse.quote_plus(data, safe="").replace("-", "%2D") \
        .replace("_", "%5F").replace(".", "%2E").replace("~", "%7E").encode()


SAMPLES = [
    b"", b"a", b"a b!", b"\n", b"no final line feed", b"final line feed\n",
    b"two\n\nlines\n", bytes(range(256)), b"%41%4%%zz+%2b%", b"100%\n",
    b"URL\xb1\xe0\xc2\xeb\xb2\xe2\xca\xd4!",
]


class FilterTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.scratch.cleanup()

    def file(self, name, data):
        path = os.path.join(self.scratch.name, name)
        with open(path, "wb") as out:
            out.write(data)
        return path

    def test_round_trip(self):
        for data in SAMPLES:
            encoded = run(stdin=data)
            self.assertEqual(encoded.returncode, 0)
            self.assertEqual(encoded.stdout, quote(data) + b"\n")
            self.assertEqual(encoded.stdout.count(b"\n"), 1)
            decoded = run("-d", stdin=encoded.stdout)
            self.assertEqual((decoded.returncode, decoded.stdout), (0, data))
            self.assertEqual(encoded.stderr + decoded.stderr, b"")

    def test_decodes_leniently_and_drops_only_the_last_line_feed(self):
        self.assertEqual(run("-d", stdin=b"%41%zz+%4").stdout, b"A%zz %4")
        self.assertEqual(run("-d", stdin=b"a\n\n").stdout, b"a\n")
        self.assertEqual(run("--decode", stdin=b"%4\n").stdout, b"%4")

    def test_files_in_turn_as_cat_reads_them(self):
        first = self.file("first", b"a b")
        second = self.file("second", b"!\n")
        result = run(first, "-", second, stdin=b"&")
        self.assertEqual(result.stdout, b"a+b%26%21%0A\n")
        # An escape may straddle two files.
        split = [self.file("x", b"%4"), self.file("y", b"1%")]
        self.assertEqual(run("-d", *split).stdout, b"A%")

    def test_lines(self):
        text = b"a b\nc!\n\nlast"
        encoded = run("-l", stdin=text)
        self.assertEqual(encoded.stdout, b"a+b\nc%21\n\nlast\n")
        self.assertEqual(run("--lines", "-d", stdin=encoded.stdout).stdout,
                         b"a b\nc!\n\nlast\n")
        self.assertEqual(run("-dl", stdin=b"%4\n1+\n").stdout, b"%4\n1 \n")
        self.assertEqual(run("-l", stdin=b"").stdout, b"")

    def test_strict_reports_the_offset_in_its_file(self):
        good = self.file("good", b"ok%41")
        bad = self.file("bad", b"x%4g")
        result = run("-d", "--strict", good, bad)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"okAx")
        self.assertEqual(result.stderr,
                         f"percent: {bad}: invalid escape at byte 1\n".encode())
        # A '%' at a file's end, that the next file shows to be invalid.
        ends = self.file("ends", b"abc%4")
        result = run("-d", "--strict", ends, self.file("next", b"z"))
        self.assertEqual(result.stderr,
                         f"percent: {ends}: invalid escape at byte 3\n".encode())
        result = run("-d", "--strict", stdin=b"100%\n")
        self.assertEqual(result.stderr, b"percent: -: invalid escape at byte 3\n")
        result = run("-d", "--strict", "-l", stdin=b"%41\n%4\n")
        self.assertEqual((result.returncode, result.stdout), (1, b"A\n"))
        self.assertEqual(result.stderr, b"percent: -: invalid escape at byte 4\n")
        self.assertEqual(run("-d", "--strict", stdin=b"%41+\n").returncode, 0)

    def test_every_chunk_cut(self):
        rng = random.Random(3)
        texts = SAMPLES + [bytes(rng.choice(b"%%+4aF\n z") for _ in range(90))
                           for _ in range(4)]
        for data in texts:
            for args in (["-d"], ["-d", "-l"], [], ["-l"], ["-d", "--strict"]):
                whole = run(*args, stdin=data)
                for size in range(1, 8):
                    cut = run(f"--buffer-size={size}", *args, stdin=data)
                    self.assertEqual(
                        (cut.returncode, cut.stdout, cut.stderr),
                        (whole.returncode, whole.stdout, whole.stderr),
                        f"{args} with {size}-byte reads of {data!r}")

    def test_unreadable_files_are_reported_and_skipped(self):
        first = self.file("first", b"a")
        missing = os.path.join(self.scratch.name, "missing")
        result = run(first, missing, self.scratch.name, first)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"aa\n")
        self.assertEqual(result.stderr.decode().splitlines(), [
            f"percent: {missing}: No such file or directory",
            f"percent: {self.scratch.name}: Is a directory"])

    def test_a_failed_write_is_reported(self):
        with open("/dev/full", "wb") as full:
            result = subprocess.run([PERCENT], input=b"abc", stdout=full,
                                    stderr=subprocess.PIPE, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr,
                         b"percent: standard output: No space left on device\n")

    def test_a_closed_pipe_ends_it_quietly(self):
        with subprocess.Popen([PERCENT, "/dev/zero"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE) as process:
            self.assertEqual(process.stdout.read(10), b"%00%00%00%")
            process.stdout.close()
            self.assertEqual(process.wait(timeout=60), 0)
            self.assertEqual(process.stderr.read(), b"")

    def test_usage(self):
        help_ = run("--help")
        self.assertEqual(help_.returncode, 0)
        self.assertTrue(help_.stdout.startswith(b"Usage: percent"))
        self.assertIn(b"line feed", help_.stdout)
        self.assertEqual(run("--version").stdout.split()[0], b"percent")
        for args in (["--bogus"], ["-x"], ["--strict"], ["--buffer-size"],
                     ["--buffer-size=0"]):
            result = run(*args)
            self.assertEqual(result.returncode, 2, args)
            self.assertEqual(result.stdout, b"")
            first, rest = result.stderr.split(b"\n", 1)
            self.assertTrue(first.startswith(b"percent: "), args)
            self.assertTrue(rest.startswith(b"Usage: percent"), args)


# 5 GiB of random bytes that need no disk: a random block, written again and
# again. Its length is no power of two, so that the filters' reads cut it at
# a different place each time.
GENERATOR = """
import os, sys
block = os.urandom((1 << 20) + 7)
out = sys.stdout.buffer
left = 5 << 30
while left > 0:
    out.write(block[:left])
    left -= len(block)
"""


class LargeTest(unittest.TestCase):
    def test_five_gib_round_trip_in_bounded_memory(self):
        # Each filter's peak memory (max RSS, in KiB) as /usr/bin/time
        # measures it, and checksums of what goes in and what comes back.
        script = ('set -o pipefail; time=(/usr/bin/time -f %M -o); '
                  'python3 -c "$2" | tee >(cksum >"$1/in") | '
                  '"${time[@]}" "$1/encode" "$0" | '
                  '"${time[@]}" "$1/decode" "$0" -d | cksum >"$1/out"')
        with tempfile.TemporaryDirectory() as scratch:
            subprocess.run(["bash", "-c", script, PERCENT, scratch, GENERATOR],
                           check=True)
            with open(f"{scratch}/in") as a, open(f"{scratch}/out") as b:
                self.assertEqual(a.read(), b.read())
            for name in ("encode", "decode"):
                with open(f"{scratch}/{name}") as report:
                    peak = int(report.read().split()[-1])
                print(f"max RSS to {name} 5 GiB: {peak} KiB")
                self.assertLess(peak, 16 * 1024)


if __name__ == "__main__":
    PERCENT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
