#!/usr/bin/env python3
"""Runs the percent filter as a process and checks what it writes and
returns: usage: cli_test.py PERCENT [unittest arguments]. The test named
Large streams 5 GiB through it and is left to the label `large`.

On Linux, PERCENT_READ_FAULT names the shim (tests/read_fault_shim.cpp) that
makes a read fail mid-file, and PERCENT_EXHAUSTION the one
(tests/exhaustion_shim.cpp) that makes allocations or a thread's start
fail; PERCENT_SANITIZED=1 says that PERCENT was built with
AddressSanitizer, whose allocator ends the process where a failed
allocation would throw. CTest sets them."""

import os
import random
import resource
import select
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

PERCENT = None  # the program under test, from the command line
READ_FAULT = os.environ.get("PERCENT_READ_FAULT")
EXHAUSTION = os.environ.get("PERCENT_EXHAUSTION")
SANITIZED = os.environ.get("PERCENT_SANITIZED") == "1"
TRY_HELP = b"; try 'percent --help'\n"
# A name that would colour the terminal and forge a second diagnostic, and
# how diagnostics show it: quoted as a shell reads it back.
HOSTILE = b"bad\xff\x1b[31mRED\x1b[0m\nfake: line"
HOSTILE_SHOWN = b"bad\\377\\033[31mRED\\033[0m\\nfake: line"


def run(*args, stdin=b"", **kwargs):
    return subprocess.run([PERCENT, *args], input=stdin, capture_output=True,
                          check=False, **kwargs)


def quote(data):
    """The coder's encoding, as Python's quote_plus with only letters and
    digits safe, which is the same rule."""
    return urllib.parse.quote_plus(data, safe="").replace("-", "%2D") \
        .replace("_", "%5F").replace(".", "%2E").replace("~", "%7E").encode()


def on_a_line(data):
    """A name or a value as --pairs writes it on a line."""
    return data.replace(b"\\", b"\\\\").replace(b"\t", b"\\t") \
        .replace(b"\n", b"\\n")


def parsed(body):
    """The lines that -d --pairs writes for a body: Python's parse_qsl,
    which splits on '&' alone, taken as bytes."""
    pairs = urllib.parse.parse_qsl(body.decode("latin-1"),
                                   keep_blank_values=True, encoding="latin-1")
    return b"".join(on_a_line(name.encode("latin-1")) + b"\t" +
                    on_a_line(value.encode("latin-1")) + b"\n"
                    for name, value in pairs)


def form(data):
    """The URL Standard's form encoding, URLSearchParams': Python's
    quote_plus, which also passes '~'."""
    return urllib.parse.quote_plus(data, safe="*").replace("~", "%7E").encode()


# Pieces of form bodies and of names and values, the hard ones among them.
PAIR_PIECES = [b"&", b"&&", b"=", b"==", b"+", b" ", b"%26", b"%3D", b"%",
               b"%4", b"%zz", b"%41", b";", b"\xc3\xa9", b"\xff", b"a", b"bc",
               b"\\", b"\t", b"\n", b"%5C", b"%09", b"%0A", b"\\t", b"*~"]


def random_text(rng, most):
    return b"".join(rng.choice(PAIR_PIECES) for _ in range(rng.randrange(most)))


def url_encode(data, escaped, space=b"%20"):
    """The URL Standard's percent-encode sets: printable ASCII and '%' pass
    but for the listed bytes, and a space is written as `space`."""
    return b"".join(
        space if byte == 0x20 else
        bytes([byte]) if 0x20 < byte < 0x7F and byte not in escaped else
        b"%%%02X" % byte for byte in data)


# The URL Standard's sets by name, and the printable bytes that each escapes.
URL_SETS = (
    ("url-c0-control", b""),
    ("url-fragment", b'"<>`'),
    ("url-query", b'"#<>'),
    ("url-special-query", b'"#\'<>'),
    ("url-path", b'"#<>?^`{}'),
    ("url-userinfo", b'"#<>?^`{}/:;=@[\\]|'),
)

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

    def test_sets(self):
        sample = b"a b+*-._~!'()/\xff"
        form = b"a+b%2B%2A%2D%2E%5F%7E%21%27%28%29%2F%FF"
        for args, encoded in (
                ([], form),
                (["--set=form"], form),
                (["--set=whatwg-form"], b"a+b%2B*-._%7E%21%27%28%29%2F%FF"),
                (["--set=rfc3986"], b"a%20b%2B%2A-._~%21%27%28%29%2F%FF"),
                (["--set=component"], b"a%20b%2B*-._~!'()%2F%FF"),
                (["--keep=/", "--lower"],
                 b"a+b%2b%2a%2d%2e%5f%7e%21%27%28%29/%ff"),
                # A second --keep adds to the first.
                (["--keep=/", "--keep=!*"],
                 b"a+b%2B*%2D%2E%5F%7E!%27%28%29/%FF"),
                (["--keep=+/", "--set=component"], b"a%20b+*-._~!'()/%FF")):
            encoding = run(*args, stdin=sample)
            self.assertEqual((encoding.returncode, encoding.stdout),
                             (0, encoded + b"\n"), args)
            self.assertEqual(run("-d", *args, stdin=encoding.stdout).stdout,
                             sample, args)
        # RFC 3986's set is Python's quote(b, safe='') on every byte.
        every = bytes(range(256))
        self.assertEqual(run("--set=rfc3986", stdin=every).stdout,
                         urllib.parse.quote(every, safe="").encode() + b"\n")
        # With -d, the set says whether '+' is a space.
        for args, decoded in (([], b"a b c"), (["--set=whatwg-form"], b"a b c"),
                              (["--set=rfc3986"], b"a+b c"),
                              (["--set=component"], b"a+b c")):
            self.assertEqual(run("-d", *args, stdin=b"a+b%20c").stdout,
                             decoded, args)

    def test_url_sets(self):
        every = bytes(range(256)) + b"%41%zz%"
        for name, escaped in URL_SETS:
            space = b" " if name == "url-c0-control" else b"%20"
            encoded = run(f"--set={name}", stdin=every)
            self.assertEqual((encoded.returncode, encoded.stdout),
                             (0, url_encode(every, escaped, space) + b"\n"),
                             name)
            # The escapes stay as they were, and '+' is no space.
            self.assertEqual(run("-d", f"--set={name}",
                                 stdin=b"a+%41%zz").stdout, b"a+A%zz", name)

    def test_space_and_escape(self):
        sample = b"a b+~%41!"
        for args, encoded in (
                (["--space=%20"], b"a%20b%2B%7E%2541%21"),
                (["--space=%20", "--keep=+"], b"a%20b+%7E%2541%21"),
                (["--keep=+", "--space=%20"], b"a%20b+%7E%2541%21"),
                (["--set=rfc3986", "--space=plus"], b"a+b%2B~%2541%21"),
                (["--set=url-c0-control", "--space=%20"], b"a%20b+~%41!"),
                # '+' passes in the end only if no later option escapes it.
                (["--set=url-query", "--space=plus", "--escape=+"],
                 b"a+b%2B~%41!"),
                (["--set=component", "--escape=!~", "--lower"],
                 b"a%20b%2b%7e%2541%21"),
                # Escaping '%' makes the URL sets round-trip again.
                (["--set=url-path", "--escape=%"], b"a%20b+~%2541!"),
                # The last of --keep and --escape to name a byte decides it.
                (["--set=rfc3986", "--escape=~", "--keep=~!"],
                 b"a%20b%2B~%2541!"),
                (["--set=rfc3986", "--keep=~!", "--escape=~"],
                 b"a%20b%2B%7E%2541!")):
            encoding = run(*args, stdin=sample)
            self.assertEqual((encoding.returncode, encoding.stdout),
                             (0, encoded + b"\n"), args)
            if "--set=url" not in args[0] or "--escape=%" in args:
                self.assertEqual(run("-d", *args, stdin=encoding.stdout)
                                 .stdout, sample, args)
        # --space says what '+' decodes to.
        for args, decoded in ((["--space=%20"], b"a+b c"),
                              (["--set=rfc3986", "--space=plus"], b"a b c")):
            self.assertEqual(run("-d", *args, stdin=b"a+b%20c").stdout,
                             decoded, args)

    def test_normalize(self):
        for args, text, normalized in (
                # Escapes of bytes that pass are decoded, others take the
                # case of --lower, a stray '%' becomes %25, and a '+' that
                # decodes to a space stays.
                ([], b"a%7e%2D+%41 %zz%4\n", b"a%7E%2D+A+%25zz%254\n"),
                (["--set=rfc3986", "--lower"], b"a%7E%2d%2B+ %C3%a9",
                 b"a~-%2b%2b%20%c3%a9\n"),
                (["--set=url-path"], b"%2F%25/%7e ~%", b"/%25/~%20~%25\n"),
                (["--set=url-c0-control"], b"%20 %01\x01", b"  %01%01\n"),
                # As -d, the last line feed alone is dropped; with -l, each
                # line is normalised apart.
                ([], b"a\n\n", b"a%0A\n"),
                ([], b"", b"\n"),
                (["-l"], b"%41%\n%4\n\n%", b"A%25\n%254\n\n%25\n")):
            result = run("--normalize", *args, stdin=text)
            self.assertEqual((result.returncode, result.stdout, result.stderr),
                             (0, normalized, b""), (args, text))
            again = run("--normalize", *args, stdin=normalized)
            self.assertEqual(again.stdout, normalized, (args, text))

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
        # The message follows the output before the escape.
        merged = subprocess.run([PERCENT, "-d", "--strict", good, bad],
                                stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, check=False)
        self.assertEqual(merged.stdout, b"okAx" + result.stderr)
        # The file that holds the '%', and the offset in it, whichever file
        # shows it to be invalid and however the files end.
        for texts, blamed, at, stdout in (
                # a '%' at a file's end, that the next file shows invalid
                ([b"abc%4", b"z"], 0, 3, b"abc"),
                # byte 0 of a later file
                ([b"ok", b"%zz"], 1, 0, b"ok"),
                ([b"ok", b"", b"%4", b"x"], 2, 0, b"ok"),
                # after files that end in a line feed, held until more comes
                ([b"a\n", b"b%zz"], 1, 1, b"a\nb"),
                ([b"a\n", b"\n", b"%zz"], 2, 0, b"a\n\n"),
                ([b"a\n", b"", b"\n%zz"], 2, 1, b"a\n\n"),
                ([b"%41\n\n", b"x\n", b"y%"], 2, 1, b"A\n\nx\ny")):
            files = [self.file(f"f{i}", text) for i, text in enumerate(texts)]
            for size in ([], ["--buffer-size=1"]):
                result = run("-d", "--strict", *size, *files)
                self.assertEqual(
                    (result.returncode, result.stdout, result.stderr),
                    (1, stdout, f"percent: {files[blamed]}: invalid escape at "
                                f"byte {at}\n".encode()), (texts, size))
        result = run("-d", "--strict", stdin=b"100%\n")
        self.assertEqual(result.stderr, b"percent: -: invalid escape at byte 3\n")
        result = run("-d", "--strict", "-l", stdin=b"%41\n%4\n")
        self.assertEqual((result.returncode, result.stdout), (1, b"A\n"))
        self.assertEqual(result.stderr, b"percent: -: invalid escape at byte 4\n")
        self.assertEqual(run("-d", "--strict", stdin=b"%41+\n").returncode, 0)

    def test_pairs_parsed_to_lines(self):
        for args, body, lines in (
                ([], b"a=1&b=x+y&c=%26", b"a\t1\nb\tx y\nc\t&\n"),
                # Empty sequences are skipped; '=' alone is a pair; the
                # first '=' splits, the rest are the value's.
                ([], b"&&a&&=&b==c=&", b"a\t\n\t\nb\t=c=\n"),
                # Escaped separators decode after the split; ';' is a byte.
                ([], b"%3D=%26&x;y=1", b"=\t&\nx;y\t1\n"),
                # A '%' that starts no escape stays, cut by a separator too.
                ([], b"a%=%4&%zz%4=%", b"a%\t%4\n%zz%4\t%\n"),
                # Backslash, tab and line feed, raw or escaped, are escaped.
                ([], b"a\\b=%09\t%0A\nx", b"a\\\\b\t\\t\\t\\n\\nx\n"),
                # One final line feed is dropped, not two.
                ([], b"a=1\n\n", b"a\t1\\n\n"),
                ([], b"\n", b""),
                ([], b"", b""),
                ([], b"%C3%A9=\xc3\xa9+", "é\té \n".encode()),
                # The set says whether '+' is a space.
                (["--set=rfc3986"], b"a+b=%20", b"a+b\t \n"),
                # With -l each line is a body, and an empty line ends its
                # pairs.
                (["-l"], b"a=1&b\n\n=&&\nc=%0A",
                 b"a\t1\nb\t\n\n\n\t\n\nc\t\\n\n\n")):
            result = run("-d", "--pairs", *args, stdin=body)
            self.assertEqual((result.returncode, result.stdout, result.stderr),
                             (0, lines, b""), (args, body))
        # Random bodies against parse_qsl: each file is one body, and each
        # line one with -l.
        rng = random.Random(23)
        texts = [random_text(rng, 12) for _ in range(300)]
        files = [self.file(f"body{i}", text) for i, text in enumerate(texts)]
        bodies = [text[:-1] if text.endswith(b"\n") else text
                  for text in texts]
        result = run("-d", "--pairs", *files)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(result.stdout.split(b"\n"),
                         b"".join(parsed(b) for b in bodies).split(b"\n"))
        lines = [body.replace(b"\n", b"") for body in bodies]
        result = run("-d", "--pairs", "-l", stdin=b"\n".join(lines) + b"\n")
        self.assertEqual(result.stdout.split(b"\n"),
                         b"".join(parsed(b) + b"\n" for b in lines).split(b"\n"))

    def test_lines_serialised_to_pairs(self):
        for args, lines, body in (
                ([], b"a\t1\nb\tx y\n", b"a=1&b=x+y\n"),
                # No tab: an empty value; an empty line: empty name and value.
                ([], b"a\n\nb\t\n", b"a=&=&b=\n"),
                # The first tab ends the name; the rest are the value's.
                ([], b"a\tb\tc", b"a=b%09c\n"),
                ([], b"\\\\\\t\\n\t&=%+*-._~\xff", b"%5C%09%0A=%26%3D%25%2B*-._%7E%FF\n"),
                # No line, no pair: an empty body.
                ([], b"", b"\n"),
                (["--set=rfc3986", "--lower"], b"a b\t~*", b"a%20b=~%2a\n"),
                (["--keep=/"], b"a/\t/", b"a/=/\n"),
                # With -l, the lines up to an empty line are a body.
                (["-l"], b"a\t1\nb\n\n\n\t\n\nc\t\\n\n\n", b"a=1&b=\n\n=\nc=%0A\n"),
                (["-l"], b"a\nb", b"a=&b=\n"),
                (["-l"], b"", b"")):
            result = run("--pairs", *args, stdin=lines)
            self.assertEqual((result.returncode, result.stdout, result.stderr),
                             (0, body, b""), (args, lines))
        # Random pairs, as URLSearchParams writes them, and back; the files
        # are read in turn, as cat reads them.
        rng = random.Random(24)
        pairs = [(random_text(rng, 6), random_text(rng, 6)) for _ in range(500)]
        lines = b"".join(on_a_line(name) + b"\t" + on_a_line(value) + b"\n"
                         for name, value in pairs)
        cut = rng.randrange(len(lines))
        files = [self.file("first", lines[:cut]), self.file("second", lines[cut:])]
        body = run("--pairs", *files)
        self.assertEqual(
            (body.returncode, body.stdout, body.stderr),
            (0, b"&".join(form(n) + b"=" + form(v) for n, v in pairs) + b"\n",
             b""))
        back = run("-d", "--pairs", stdin=body.stdout)
        self.assertEqual((back.returncode, back.stdout), (0, lines))

    def test_pairs_failures(self):
        # --strict: the invalid escape's offset in its file, after the
        # output before it, as when decoding whole files.
        for args, texts, blamed, at, stdout in (
                ([], [b"a=%4"], 0, 2, b"a\t"),      # cut by the body's end
                ([], [b"a=%4&b"], 0, 2, b"a\t"),    # by a '&'
                ([], [b"a%4=b"], 0, 1, b"a"),       # by the '='
                ([], [b"x=%5C\n%0"], 0, 6, b"x\t\\\\\\n"),
                # each file a body, the offset from its start
                ([], [b"ok=1\n", b"%zz"], 1, 0, b"ok\t1\n"),
                ([], [b"a=1\n", b"b=%\n"], 1, 2, b"a\t1\nb\t"),
                (["-l"], [b"a=%41\nb=%4\n"], 0, 8, b"a\tA\n\nb\t")):
            files = [self.file(f"f{i}", text) for i, text in enumerate(texts)]
            for size in ([], ["--buffer-size=1"]):
                result = run("-d", "--pairs", "--strict", *args, *size, *files)
                self.assertEqual(
                    (result.returncode, result.stdout, result.stderr),
                    (1, stdout, f"percent: {files[blamed]}: invalid escape at "
                                f"byte {at}\n".encode()), (texts, size))
        # A backslash that starts no escape: its file and line, after the
        # output before it, whichever file shows it unknown.
        for texts, blamed, line, stdout in (
                ([b"a\\x"], 0, 1, b"a"),
                ([b"a\tb\nc\\"], 0, 2, b"a=b&c"),
                ([b"a\\\nb"], 0, 1, b"a"),
                ([b"a\tb\n", b"c\n\\q"], 1, 2, b"a=b&c=&"),
                ([b"a\\", b"x"], 0, 1, b"a"),
                ([b"a\\", b"t\\z"], 1, 1, b"a%09")):
            files = [self.file(f"f{i}", text) for i, text in enumerate(texts)]
            for size in ([], ["--buffer-size=1"]):
                result = run("--pairs", *size, *files)
                self.assertEqual(
                    (result.returncode, result.stdout, result.stderr),
                    (1, stdout, f"percent: {files[blamed]}: line {line}: "
                                f"unknown escape\n".encode()), (texts, size))
        # A file that cannot be read follows the pairs before it.
        missing = os.path.join(self.scratch.name, "missing")
        result = subprocess.run(
            [PERCENT, "-d", "--pairs", self.file("a", b"a=1"), missing,
             self.file("b", b"b")], stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, check=False)
        self.assertEqual((result.returncode, result.stdout), (
            1, f"a\t1\npercent: {missing}: No such file or directory\nb\t\n"
            .encode()))

    def test_pairs_in_bounded_memory(self):
        if SANITIZED:
            self.skipTest("AddressSanitizer's shadow memory does not fit a "
                          "limit on address space")
        # Neither direction holds a body, a name or a value whole: 64 MiB
        # of one value pass through 20 MB of address space.
        size = 64 << 20
        limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (20 << 20,) * 2)
        for args, text, expected in (
                (["-d", "--pairs"], b"a=" + b"%41" * (size // 3),
                 b"a\t" + b"A" * (size // 3) + b"\n"),
                (["--pairs"], b"a\t" + b"b" * size, b"a=" + b"b" * size + b"\n")):
            with open(self.file("large", text), "rb") as large:
                result = subprocess.run([PERCENT, *args], stdin=large,
                                        capture_output=True,
                                        preexec_fn=limit, check=False)
            self.assertEqual((result.returncode, result.stderr), (0, b""), args)
            self.assertTrue(result.stdout == expected, args)

    def test_strict_nul_reports_the_offset_in_its_file(self):
        for texts, blamed, at, stdout in (
                ([b"ok%00"], 0, 2, b"ok"),
                # an escape cut at a file's end
                ([b"a%0", b"0b"], 0, 1, b"a"),
                ([b"a%", b"", b"00"], 0, 1, b"a"),
                ([b"%41", b"%00"], 1, 0, b"A"),
                ([b"a\n", b"b\n%00"], 1, 2, b"a\nb\n"),
                # an invalid escape before the NUL stops it first
                ([b"%01%0g%00"], 0, 3, b"\x01")):
            files = [self.file(f"f{i}", text) for i, text in enumerate(texts)]
            for size in ([], ["--buffer-size=1"]):
                result = run("-d", "--strict=nul", *size, *files)
                self.assertEqual(
                    (result.returncode, result.stdout, result.stderr),
                    (1, stdout, f"percent: {files[blamed]}: invalid escape at "
                                f"byte {at}\n".encode()), (texts, size))
        result = run("-d", "--str=nul", "-l", stdin=b"%41\n%00\n")
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, b"A\n", b"percent: -: invalid escape at byte 4\n"))
        # Only with =nul: plain --strict decodes it.
        self.assertEqual(run("-d", "--strict", stdin=b"a%00").stdout, b"a\0")
        # --pairs likewise, the offset in its file, each file a body.
        for args, texts, blamed, at, stdout in (
                ([], [b"a=%00"], 0, 2, b"a\t"),
                ([], [b"x=1&%41%00=y"], 0, 7, b"x\t1\nA"),
                ([], [b"a=1\n", b"b=%0A%00&c"], 1, 5, b"a\t1\nb\t\\n"),
                # an invalid escape before the NUL stops it first
                ([], [b"%0g=%00"], 0, 0, b""),
                (["-l"], [b"a=1\nb=%00\n"], 0, 6, b"a\t1\n\nb\t")):
            files = [self.file(f"f{i}", text) for i, text in enumerate(texts)]
            for size in ([], ["--buffer-size=1"]):
                result = run("-d", "--pairs", "--strict=nul", *args, *size,
                             *files)
                self.assertEqual(
                    (result.returncode, result.stdout, result.stderr),
                    (1, stdout, f"percent: {files[blamed]}: invalid escape at "
                                f"byte {at}\n".encode()), (texts, size))
        self.assertEqual(
            run("-d", "--pairs", "--strict", stdin=b"a=%00").stdout, b"a\t\0\n")

    def test_every_chunk_cut(self):
        rng = random.Random(3)
        texts = SAMPLES + [bytes(rng.choice(b"%%+4aF\n z") for _ in range(90))
                           for _ in range(4)] + [
                               bytes(rng.choice(b"%%4aF\n\t\\&=nt")
                                     for _ in range(90)) for _ in range(4)] + [
                               bytes(rng.choice(b"%%00~eE\n") for _ in range(90))
                               for _ in range(2)]
        for data in texts:
            for args in (["-d"], ["-d", "-l"], [], ["-l"], ["-d", "--strict"],
                         ["-d", "--set=rfc3986"], ["-d", "--strict=nul"],
                         ["--normalize"], ["--normalize", "-l"],
                         ["--normalize", "--set=url-query", "--lower"],
                         ["-d", "--pairs"], ["-d", "--pairs", "-l"],
                         ["-d", "--pairs", "--strict"],
                         ["-d", "--pairs", "--strict=nul"], ["--pairs"],
                         ["--pairs", "-l"]):
                whole = run(*args, stdin=data)
                for size in range(1, 8):
                    cut = run(f"--buffer-size={size}", *args, stdin=data)
                    self.assertEqual(
                        (cut.returncode, cut.stdout, cut.stderr),
                        (whole.returncode, whole.stdout, whole.stderr),
                        f"{args} with {size}-byte reads of {data!r}")

    def test_reads_that_code_to_more_than_a_batch(self):
        # Each read of N bytes that all need escapes codes to 3N bytes in
        # one batch, however large N is.
        block = bytes(range(0x80, 0x100))
        escaped = b"".join(b"%%%02X" % byte for byte in block)
        for size in (1 << 20, (1 << 22) + 3):
            copies = 4 * size // len(block) + 1
            data = self.file("escapes", block * copies)
            expected = escaped * copies + b"\n"
            for args in ([], ["-l"]):
                result = run(f"--buffer-size={size}", *args, data, timeout=60)
                self.assertEqual((result.returncode, result.stderr), (0, b""),
                                 (size, args))
                # Where they part: a diff of megabytes would take minutes.
                if result.stdout != expected:
                    part = next((i for i, (a, b) in enumerate(
                        zip(result.stdout, expected)) if a != b),
                                min(len(result.stdout), len(expected)))
                    self.fail(f"{size}, {args}: {len(result.stdout)} bytes, "
                              f"not {len(expected)}, parting at {part}")

    def test_output_flows_while_the_input_waits(self):
        # What is coded is written before the filter waits for more input:
        # the first line arrives while the input is still open.
        for args, sent, arrives, rest in (
                (["-l"], b"a b\n", b"a+b\n", b""),
                (["-dl"], b"%41\n%4", b"A\n", b"%4\n"),
                ([], b"a b", b"a+b", b"\n"),
                (["-d"], b"%41%4", b"A", b"%4")):
            with subprocess.Popen([PERCENT, *args], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE) as process:
                process.stdin.write(sent)
                process.stdin.flush()
                got = b""
                while len(got) < len(arrives):
                    ready, _, _ = select.select([process.stdout], [], [], 10)
                    self.assertTrue(ready, f"{args}: only {got!r} in 10 s")
                    got += os.read(process.stdout.fileno(), 4096)
                self.assertEqual(got, arrives, args)
                process.stdin.close()
                self.assertEqual(process.stdout.read(), rest, args)
                self.assertEqual(process.wait(timeout=60), 0, args)

    def test_unreadable_files_are_reported_and_skipped(self):
        first = self.file("first", b"a")
        missing = os.path.join(self.scratch.name, "missing")
        result = run(first, missing, self.scratch.name, first)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"aa\n")
        self.assertEqual(result.stderr.decode().splitlines(), [
            f"percent: {missing}: No such file or directory",
            f"percent: {self.scratch.name}: Is a directory"])

    def test_nothing_read_writes_nothing(self):
        # The encoded output's line feed ends what was read: with no byte
        # and no file read to its end, there is nothing to end. Standard
        # input is closed, as <&- closes it, so a file may open as 0.
        missing = os.path.join(self.scratch.name, "missing")
        no_input = b"percent: -: Bad file descriptor\n"
        no_file = f"percent: {missing}: No such file or directory\n".encode()
        for args, stdout, stderr in (
                ([], b"", no_input),
                (["-l"], b"", no_input),
                ([missing], b"", no_file),
                ([self.scratch.name], b"",
                 f"percent: {self.scratch.name}: Is a directory\n".encode()),
                ([missing, self.file("empty", b"")], b"\n", no_file),
                ([self.file("a", b"a"), "-"], b"a\n", no_input)):
            result = subprocess.run([PERCENT, *args], capture_output=True,
                                    preexec_fn=lambda: os.close(0),
                                    check=False)
            self.assertEqual(
                (result.returncode, result.stdout, result.stderr),
                (1, stdout, stderr), args)

    def test_a_failed_write_is_reported(self):
        # Help and version are written as the coded output is.
        for args in ([], ["--help"], ["-h"], ["--version"]):
            with open("/dev/full", "wb") as full:
                result = subprocess.run([PERCENT, *args], input=b"abc",
                                        stdout=full, stderr=subprocess.PIPE,
                                        check=False)
            self.assertEqual(result.returncode, 1, args)
            self.assertEqual(
                result.stderr,
                b"percent: standard output: No space left on device\n", args)

    def test_a_closed_pipe_ends_it_quietly_with_the_status_that_stands(self):
        missing = os.path.join(self.scratch.name, "missing")
        for before, status, stderr in (
                ([], 0, b""),
                ([missing], 1,
                 f"percent: {missing}: No such file or directory\n".encode())):
            with subprocess.Popen([PERCENT, *before, "/dev/zero"],
                                  stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE) as process:
                self.assertEqual(process.stdout.read(10), b"%00%00%00%")
                process.stdout.close()
                self.assertEqual(process.wait(timeout=60), status, before)
                self.assertEqual(process.stderr.read(), stderr)

    def test_a_read_that_fails_mid_file(self):
        if not sys.platform.startswith("linux"):
            self.skipTest("the fault is preloaded with LD_PRELOAD, on Linux")
        self.assertTrue(READ_FAULT, "PERCENT_READ_FAULT names no shim")
        failing = self.file("failing", b"ab cd!ef")
        after = self.file("after", b"xy")
        env = dict(os.environ, LD_PRELOAD=READ_FAULT, ASAN_OPTIONS=":".join(
            filter(None, [os.environ.get("ASAN_OPTIONS"),
                          "verify_asan_link_order=0"])))
        # The second read fails: what the first read gave is coded and
        # written, then the failure is reported, then the next file goes on.
        result = subprocess.run([PERCENT, "--buffer-size=3", failing, after],
                                stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, env=env, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(
            result.stdout,
            f"ab+percent: {failing}: Input/output error\nxy\n".encode())

    def test_memory_exhausted(self):
        if SANITIZED:
            self.skipTest("AddressSanitizer ends the process where a failed "
                          "allocation would throw")
        # Read buffers of 30 MB cannot be had in 20 MB of address space; the
        # default ones can, threads and all.
        script = 'ulimit -v 20000; printf abc | "$0" "$@"'
        for args, expected in (
                (["--buffer-size=30000000"],
                 (1, b"", b"percent: memory exhausted\n")),
                ([], (0, b"abc\n", b""))):
            result = subprocess.run(["bash", "-c", script, PERCENT, *args],
                                    capture_output=True, check=False)
            self.assertEqual(
                (result.returncode, result.stdout, result.stderr), expected)

    def test_each_allocation_in_turn_the_first_to_fail(self):
        if not sys.platform.startswith("linux"):
            self.skipTest("the fault is preloaded with LD_PRELOAD, on Linux")
        if SANITIZED:
            self.skipTest("AddressSanitizer's allocator takes the place of "
                          "the shim's")
        self.assertTrue(EXHAUSTION, "PERCENT_EXHAUSTION names no shim")
        # Every allocation from the Nth on fails, for each N until the run
        # needs no more; among them are the threads' own. Each run ends
        # with the one message and status 1, having written part of what
        # it would write.
        good = self.file("good", b"a b%41\n")
        for args, stdin in (([], b"a b"), (["-l", good, good], b"x\ny"),
                            (["-d", "--strict", good, "-", good], b"%zz"),
                            (["-d", "--pairs", "--strict", good, "-"],
                             b"a=1&b=%zz"),
                            (["--pairs", good, "-"], b"a\tb\n\\q")):
            whole = run(*args, stdin=stdin)
            whole = (whole.returncode, whole.stdout, whole.stderr)
            for first in range(1, 1000):
                env = dict(os.environ, LD_PRELOAD=EXHAUSTION,
                           PERCENT_FAIL_ALLOCATION=str(first))
                result = run(*args, stdin=stdin, env=env)
                if (result.returncode, result.stdout, result.stderr) == whole:
                    break
                self.assertEqual((result.returncode, result.stderr),
                                 (1, b"percent: memory exhausted\n"),
                                 (args, first))
                self.assertTrue(whole[1].startswith(result.stdout),
                                (args, first))
            else:
                self.fail(f"{args} still fails with 1000 allocations")
            self.assertGreater(first, 1, "the shim made nothing fail")

    def test_a_thread_that_cannot_start(self):
        if not sys.platform.startswith("linux"):
            self.skipTest("the fault is preloaded with LD_PRELOAD, on Linux")
        self.assertTrue(EXHAUSTION, "PERCENT_EXHAUSTION names no shim")
        env = dict(os.environ, LD_PRELOAD=EXHAUSTION, ASAN_OPTIONS=":".join(
            filter(None, [os.environ.get("ASAN_OPTIONS"),
                          "verify_asan_link_order=0"])))
        # The first or the second of the two, with the first running.
        for thread in (1, 2):
            result = run(stdin=b"a", env=dict(env, PERCENT_FAIL_THREAD=str(
                thread)))
            self.assertEqual(
                (result.returncode, result.stdout, result.stderr),
                (1, b"", b"percent: cannot start a thread: "
                         b"Resource temporarily unavailable\n"), thread)

    def test_names_that_would_move_the_terminal_are_quoted(self):
        folder = self.scratch.name.encode()
        hostile = os.path.join(folder, HOSTILE)
        shown = b"$'" + folder + b"/" + HOSTILE_SHOWN + b"'"
        self.assertEqual(run(hostile).stderr,
                         b"percent: " + shown + b": No such file or directory\n")
        # A shell reads the quoted name back as the same bytes.
        back = subprocess.run(["bash", "-c", b"printf %s " + shown],
                              capture_output=True, check=True)
        self.assertEqual(back.stdout, hostile)
        with open(hostile, "wb") as out:
            out.write(b"a%zz")
        self.assertEqual(run("-d", "--strict", hostile).stderr,
                         b"percent: " + shown + b": invalid escape at byte 1\n")
        # Printable names stand as they are, UTF-8 and quotes included.
        plain = os.path.join(self.scratch.name, "Zoë's list")
        self.assertEqual(run(plain).stderr,
                         f"percent: {plain}: No such file or directory\n"
                         .encode())
        # DEL and the C1 controls, U+0080 to U+009F in UTF-8, are control
        # characters too; a backslash or a quote stands as it is, and is
        # escaped when the name is quoted. None when the name stands.
        for name, quoted in (
                (b"del\x7f", b"del\\177"),
                (b"c1 \xc2\x80", b"c1 \\302\\200"),
                (b"c1 \xc2\x9f", b"c1 \\302\\237"),
                (b"nbsp \xc2\xa0", None),
                (b"back\\slash", None),
                (b"back\\slash\x01", b"back\\\\slash\\001"),
                (b"it's\x01", b"it\\'s\\001"),
                (b"nbsp \xc2\xa0\x01", b"nbsp \xc2\xa0\\001")):
            path = os.path.join(folder, name)
            shown = path if quoted is None else \
                b"$'" + folder + b"/" + quoted + b"'"
            self.assertEqual(
                run(path).stderr,
                b"percent: " + shown + b": No such file or directory\n", name)
            if quoted is not None:
                back = subprocess.run(["bash", "-c", b"printf %s " + shown],
                                      capture_output=True, check=True)
                self.assertEqual(back.stdout, path, name)

    def test_usage(self):
        help_ = run("--help")
        self.assertEqual((help_.returncode, help_.stderr), (0, b""))
        self.assertTrue(help_.stdout.startswith(b"Usage: percent"))
        self.assertIn(b"line feed", help_.stdout)
        # Every option is there, what --buffer-size costs included.
        for text in (b"--decode", b"--lines", b"--normalize",
                     b"--strict[=nul]", b"--set=NAME", b"--space=plus|%20",
                     b"--keep=CHARS", b"--escape=CHARS", b"--lower",
                     b"--buffer-size=N", b"2N + 6 min(N, 64 MiB)", b"--pairs",
                     b"NAME<TAB>VALUE", b"--help", b"--version"):
            self.assertIn(text, help_.stdout)
        # Each set has a line of its own.
        for name in ["form", "whatwg-form", "rfc3986", "component",
                     *(name for name, _ in URL_SETS)]:
            self.assertIn(b"\n  " + name.encode() + b" ", help_.stdout)
        # It ends with two examples.
        self.assertEqual(help_.stdout.split(b"\n")[-4], b"Examples:")
        self.assertEqual(run("-h").stdout, help_.stdout)
        version = run("--version")
        self.assertEqual(version.stdout.split()[0], b"percent")
        self.assertEqual(run("-V").stdout, version.stdout)
        # Long options may be shortened, and take a value after = or apart.
        self.assertEqual(run("--dec", "--li", stdin=b"%41\n+").stdout,
                         b"A\n \n")
        self.assertEqual(run("--buffer-size", "2", stdin=b"a b").stdout,
                         b"a+b\n")
        for args, message in (
                (["--bogus"], b"unrecognized option '--bogus'"),
                (["-x"], b"invalid option -- 'x'"),
                (["-dx"], b"invalid option -- 'x'"),
                (["--strict"], b"option '--strict' applies to --decode only"),
                (["--buffer-size"],
                 b"option '--buffer-size' requires an argument"),
                (["--buffer-size=0"], b"invalid buffer size '0'"),
                (["--buffer-size=-1"], b"invalid buffer size '-1'"),
                (["--decode=yes"],
                 b"option '--decode' doesn't allow an argument"),
                ([b"--" + HOSTILE],
                 b"unrecognized option $'--" + HOSTILE_SHOWN + b"'"),
                ([b"-\x1b"], b"invalid option -- $'\\033'"),
                (["--l"], b"option '--l' is ambiguous; possibilities: "
                          b"'--lines' '--lower'"),
                (["--set=bogus"], b"invalid set 'bogus' (form, whatwg-form, "
                                  b"rfc3986, component, url-c0-control, "
                                  b"url-fragment, url-query, url-special-query, "
                                  b"url-path or url-userinfo)"),
                (["--keep=%"], b"--keep cannot pass '%', which starts escapes"),
                (["--keep=a+"],
                 b"--keep cannot pass '+' where a space is written as '+'"),
                (["--keep"], b"option '--keep' requires an argument"),
                (["--pairs", "--strict"],
                 b"option '--strict' applies to --decode only"),
                (["-d", "--pairs", "--keep=a&"],
                 b"--keep cannot pass '&' with --pairs, where it separates "
                 b"names and values"),
                (["--pairs", "--keep=="],
                 b"--keep cannot pass '=' with --pairs, where it separates "
                 b"names and values"),
                (["--set"], b"option '--set' requires an argument"),
                (["--buffer-size=1073741825"],
                 b"invalid buffer size '1073741825'"),
                (["--buffer-size=2k"], b"invalid buffer size '2k'"),
                (["--space=+"], b"invalid space '+' (plus or %20)"),
                (["--set=url-query", "--space=plus"],
                 b"--space=plus cannot write a space as '+' where '+' passes"),
                (["--escape=-a"],
                 b"--escape cannot take 'a': only ASCII characters from '!' "
                 b"to '~' other than letters and digits can"),
                (["--escape= "],
                 b"--escape cannot take ' ': --space says how a space is "
                 b"written"),
                (["-d", "--strict=NUL"],
                 b"invalid argument 'NUL' for '--strict' (nul)"),
                (["--normalize", "-d"],
                 b"options '--normalize' and '--decode' exclude each other")) + tuple(
                    # Only '!' to '~' may be kept: a space is printable, yet
                    # the set says how it is written.
                    ([b"--keep=/", b"--keep=a" + byte],
                     b"--keep cannot pass " + shown +
                     b": only ASCII characters from '!' to '~' can")
                    for byte, shown in ((b" ", b"' '"), (b"\x7f", b"$'\\177'"),
                                        (b"\x01", b"$'\\001'"),
                                        (b"\xe9", b"$'\\351'"))):
            # Every usage error is one line.
            result = run(*args)
            self.assertEqual(
                (result.returncode, result.stdout, result.stderr),
                (2, b"", b"percent: " + message + TRY_HELP), args)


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
