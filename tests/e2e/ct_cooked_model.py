#!/usr/bin/env python3
"""Reference model of ct's output, for the differential tests in ct_test.cpp.

Usage: ct_cooked_model.py [--plant FAULT] OUT_DIR OPTION_SETS INPUT...

OPTION_SETS is a comma-separated list of option letter sets (from "bentsv",
an empty set meaning no option at all). INPUT names the files whose bytes ct
reads, in the order it reads them; the empty string stands for an input with
no bytes (standard input named a second time, after its end). For each set
the expected standard output is written to OUT_DIR/expect-SET (expect- for
the empty set).

The model is the three-state machine of the cooked copy, driven by the
table of visible forms and the table of empty-line forms, written apart
from the program. Before it judges anything it must reproduce the worked
examples in self_check.

--plant FAULT writes the output of the model with one deliberate fault
(see PLANTS) instead; the tests use it to show that a program with that
fault would not pass.
"""

import os
import sys

NL = 0x0A
TAB = 0x09

PLANTS = {
    "8a-plain": "0x8A under v does not end the line",
    "tab-visible": "a tab is written ^I under v without t",
    "squeeze-mark": "the kept empty line of a run under s gets its $ under e",
    "b-counts-empty": "under b an empty line is numbered too",
    "b-blank-field": "under b an empty line gets the blank field without e",
    "numbers-carry": "numbering goes on from one input to the next",
    "dropped-unended": "an input's last line without a line end is dropped",
}


class Flags:
    def __init__(self, letters, plant):
        unknown = set(letters) - set("bentsv")
        if unknown:
            raise SystemExit("unknown option letters: %s" % "".join(sorted(unknown)))
        self.number_nonempty = "b" in letters
        self.mark_ends = "e" in letters
        self.number_lines = "n" in letters or "b" in letters
        self.squeeze_empty = "s" in letters
        self.caret_tabs = "t" in letters
        self.show_controls = "v" in letters or "e" in letters or "t" in letters
        self.plant = plant

    def cooked(self):
        return (self.number_nonempty or self.mark_ends or self.number_lines
                or self.squeeze_empty or self.caret_tabs or self.show_controls)


def number(k):
    return b"%6d\t" % k


def visible_form(byte):
    """The table of visible forms, row by row."""
    if 0x00 <= byte <= 0x08 or 0x0B <= byte <= 0x1F:
        return b"^" + bytes([byte | 0x40])
    if 0x20 <= byte <= 0x7E:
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
        caret = f.caret_tabs or (f.plant == "tab-visible" and f.show_controls)
        return b"^I" if caret else b"\t"
    return visible_form(byte) if f.show_controls else bytes([byte])


def empty_line_form(f, next_number):
    """The table of empty-line forms when not squeezing. Returns the bytes and
    whether the counter moved."""
    end = b"$\n" if f.mark_ends else b"\n"
    if not f.number_lines:
        return end, False
    if not f.number_nonempty or f.plant == "b-counts-empty":
        return number(next_number) + end, True
    if f.mark_ends or f.plant == "b-blank-field":
        return b" " * 6 + b"\t" + end, False
    return end, False


LINE_START, SQUEEZING, IN_LINE = "LINE_START", "SQUEEZING", "IN_LINE"


def cook(data, f, line_number=0):
    """One input. Returns its output and the last number written."""
    out = bytearray()
    state = LINE_START
    line_start = 0
    for byte in data:
        if state in (LINE_START, SQUEEZING) and byte == NL:
            if f.squeeze_empty:
                if state == LINE_START:
                    out.extend(b"$\n" if f.plant == "squeeze-mark" and f.mark_ends else b"\n")
                state = SQUEEZING
            else:
                form, counted = empty_line_form(f, line_number + 1)
                if counted:
                    line_number += 1
                out.extend(form)
            line_start = len(out)
        elif state == IN_LINE and byte == NL:
            out.extend(b"$\n" if f.mark_ends else b"\n")
            state = LINE_START
            line_start = len(out)
        else:
            if state != IN_LINE and f.number_lines:
                line_number += 1
                out.extend(number(line_number))
            out.extend(char_form(byte, f))
            ends_line = byte == 0x8A and f.show_controls and f.plant != "8a-plain"
            state = LINE_START if ends_line else IN_LINE
            if ends_line:
                line_start = len(out)
    if f.plant == "dropped-unended" and state == IN_LINE:
        del out[line_start:]
    return bytes(out), line_number


def expected_output(inputs, letters, plant=None):
    f = Flags(letters, plant)
    if not f.cooked():
        return b"".join(inputs)
    result = bytearray()
    line_number = 0
    for data in inputs:
        out, last = cook(data, f, line_number)
        result.extend(out)
        if plant == "numbers-carry":
            line_number = last
    return bytes(result)


def self_check():
    """The worked examples, so that the model is pinned to them before it
    judges ct."""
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
        ("v", b"\x08\x1f\x80\x89\x9f\xfe", b"^H^_M-^@M-^IM-^_M-~"),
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
    args = argv[1:]
    plant = None
    if args[:1] == ["--plant"]:
        plant = args[1]
        if plant not in PLANTS:
            raise SystemExit("unknown fault %r; known: %s" % (plant, ", ".join(PLANTS)))
        args = args[2:]
    if len(args) < 2:
        raise SystemExit(__doc__)
    out_dir, sets, paths = args[0], args[1].split(","), args[2:]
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
            fh.write(expected_output(inputs, letters, plant))


if __name__ == "__main__":
    main(sys.argv)
