#!/usr/bin/env python3
"""Reference model of ct's output, for the differential test in ct_test.cpp.

Usage: ct_cooked_model.py OUT_DIR OPTION_SETS INPUT...

OPTION_SETS is a comma-separated list of option letter sets (from "bentsv",
an empty set meaning no option at all). INPUT names the files whose bytes ct
reads, in the order it reads them; the empty string stands for an input with
no bytes (standard input named a second time, after its end). For each set
the expected standard output is written to OUT_DIR/expect-SET (expect- for
the empty set).

The cooked copy is modelled twice, in ways that share no code: once as the
per-character procedure with prev_char, squeezing and line_number, and once
as the three-state machine driven by the table of visible forms and the
table of empty-line forms. The two must agree on every input before a
result is written, so a slip in one model shows as an error here rather
than as a false report against ct.
"""

import os
import sys

NL = 0x0A
TAB = 0x09


class Flags:
    def __init__(self, letters):
        unknown = set(letters) - set("bentsv")
        if unknown:
            raise SystemExit("unknown option letters: %s" % "".join(sorted(unknown)))
        self.number_nonempty = "b" in letters
        self.mark_ends = "e" in letters
        self.number_lines = "n" in letters or "b" in letters
        self.squeeze_empty = "s" in letters
        self.caret_tabs = "t" in letters
        self.show_controls = "v" in letters or "e" in letters or "t" in letters

    def cooked(self):
        return (self.number_nonempty or self.mark_ends or self.number_lines
                or self.squeeze_empty or self.caret_tabs or self.show_controls)


def number(k):
    return b"%6d\t" % k


# ---------------------------------------------------------------------------
# Model 1: the procedure, character by character.

def iscntrl(c):
    return c < 0x20 or c == 0x7F


def procedure(data, f):
    out = bytearray()
    pos = 0

    def getc():
        nonlocal pos
        if pos == len(data):
            return None
        pos += 1
        return data[pos - 1]

    def line_end():
        if f.mark_ends:
            out.extend(b"$")
        out.extend(b"\n")
        return NL

    def write_char(c):
        if c == TAB:
            out.extend(b"^I" if f.caret_tabs else b"\t")
            return c
        if not f.show_controls:
            out.append(c)
            return c
        if c > 127:
            out.extend(b"M-")
            c &= 0x7F
        if iscntrl(c):
            out.extend(b"^")
            out.append(ord("?") if c == 0x7F else c | 0x40)
        else:
            out.append(c)
        return c

    c = getc()
    if c is None:
        return bytes(out)
    line_number = 0
    prev_char = NL
    while True:
        squeezing = False
        if prev_char == NL and c == NL and f.squeeze_empty:
            while c == NL:
                if not squeezing:
                    out.extend(b"\n")
                squeezing = True
                c = getc()
                if c is None:
                    return bytes(out)
            # c begins a line with text on it.
            if f.number_lines:
                line_number += 1
                out.extend(number(line_number))
            prev_char = write_char(c)
        elif prev_char == NL and c == NL:
            if f.number_lines and not f.number_nonempty:
                line_number += 1
                out.extend(number(line_number))
            elif f.number_nonempty and f.mark_ends:
                out.extend(b"%6s\t" % b"")
            prev_char = line_end()
        elif prev_char == NL:
            if f.number_lines:
                line_number += 1
                out.extend(number(line_number))
            prev_char = write_char(c)
        elif c != NL:
            prev_char = write_char(c)
        else:
            prev_char = line_end()
        c = getc()
        if c is None:
            return bytes(out)


# ---------------------------------------------------------------------------
# Model 2: the state machine and its tables.

def visible_form(byte):
    """The table of visible forms, row by row."""
    if 0x00 <= byte <= 0x08 or 0x0B <= byte <= 0x1F:
        return b"^" + bytes([byte | 0x40])
    if byte == 0x20 or 0x21 <= byte <= 0x7E:
        return bytes([byte])
    if byte == 0x7F:
        return b"^?"
    if 0x80 <= byte <= 0x9F:
        return b"M-^" + bytes([(byte & 0x7F) | 0x40])
    if 0xA0 <= byte <= 0xFE:
        return b"M-" + bytes([byte & 0x7F])
    if byte == 0xFF:
        return b"M-^?"
    raise AssertionError("no visible form for %#x" % byte)


def char_form(byte, f):
    if byte == TAB:
        return b"^I" if f.caret_tabs else b"\t"
    return visible_form(byte) if f.show_controls else bytes([byte])


def empty_line_form(f, next_number):
    """The table of empty-line forms when not squeezing. Returns the bytes and
    whether the counter moved."""
    end = b"$\n" if f.mark_ends else b"\n"
    if not f.number_lines:
        return end, False
    if not f.number_nonempty:
        return number(next_number) + end, True
    if f.mark_ends:
        return b" " * 6 + b"\t" + end, False
    return end, False


LINE_START, SQUEEZING, IN_LINE = "LINE_START", "SQUEEZING", "IN_LINE"


def state_machine(data, f):
    out = bytearray()
    state = LINE_START
    line_number = 0
    for byte in data:
        if state in (LINE_START, SQUEEZING) and byte == NL:
            if f.squeeze_empty:
                if state == LINE_START:
                    out.extend(b"\n")
                state = SQUEEZING
            else:
                form, counted = empty_line_form(f, line_number + 1)
                if counted:
                    line_number += 1
                out.extend(form)
        elif state == IN_LINE and byte == NL:
            out.extend(b"$\n" if f.mark_ends else b"\n")
            state = LINE_START
        else:
            if state != IN_LINE and f.number_lines:
                line_number += 1
                out.extend(number(line_number))
            out.extend(char_form(byte, f))
            state = LINE_START if (byte == 0x8A and f.show_controls) else IN_LINE
    return bytes(out)


# ---------------------------------------------------------------------------

def expected_output(inputs, letters):
    f = Flags(letters)
    if not f.cooked():
        return b"".join(inputs)
    result = bytearray()
    for i, data in enumerate(inputs):
        a = procedure(data, f)
        b = state_machine(data, f)
        if a != b:
            raise SystemExit("models disagree under -%s on input %d: %r / %r"
                             % (letters, i, a[:200], b[:200]))
        result.extend(a)
    return bytes(result)


def self_check():
    """The worked examples, so that both models are pinned to them before
    they judge ct."""
    a3b = b"a\n\n\n\nb\n"
    n = number
    blank = b"      \t"
    examples = [
        ("s", a3b, b"a\n\nb\n"),
        ("n", a3b, n(1) + b"a\n" + n(2) + b"\n" + n(3) + b"\n" + n(4) + b"\n" + n(5) + b"b\n"),
        ("b", a3b, n(1) + b"a\n\n\n\n" + n(2) + b"b\n"),
        ("be", a3b, n(1) + b"a$\n" + (blank + b"$\n") * 3 + n(2) + b"b$\n"),
        ("sn", a3b, n(1) + b"a\n\n" + n(2) + b"b\n"),
        ("se", a3b, b"a$\n\nb$\n"),
        ("s", b"\n\n\nx\n", b"\nx\n"),
        ("e", b"a\tb\n", b"a\tb$\n"),
        ("t", b"a\tb\n", b"a^Ib\n"),
        ("et", b"a\tb\n", b"a^Ib$\n"),
        ("v", b"\x00\x1b\x7f\xa0\xe9\xff", b"^@^[^?M- M-iM-^?"),
        ("nv", b"A\x8ax\n", n(1) + b"AM-^J" + n(2) + b"x\n"),
        ("n", b"A\x8ax\n", n(1) + b"A\x8ax\n"),
    ]
    for letters, data, want in examples:
        got = expected_output([data], letters)
        if got != want:
            raise SystemExit("model fails the example -%s %r: %r" % (letters, data, got))
    for letters in ("n", "b", "be", "s", "v", "et"):
        if expected_output([b""], letters) != b"":
            raise SystemExit("model writes something for an empty input")
    if expected_output([b"x", b"y\n"], "n") != n(1) + b"x" + n(1) + b"y\n":
        raise SystemExit("model carries numbering across inputs")


def main(argv):
    if len(argv) < 3:
        raise SystemExit(__doc__)
    out_dir, sets, paths = argv[1], argv[2].split(","), argv[3:]
    self_check()
    inputs = []
    for p in paths:
        if p == "":
            inputs.append(b"")
        else:
            with open(p, "rb") as fh:
                inputs.append(fh.read())
    for letters in sets:
        with open(os.path.join(out_dir, "expect-" + letters), "wb") as fh:
            fh.write(expected_output(inputs, letters))


if __name__ == "__main__":
    main(sys.argv)
