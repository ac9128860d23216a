#!/usr/bin/env python3
"""Tests check_elf.py on executables made to fail it.

From one executable that passes (this tree's program), it writes copies
with one fault each, patched into their headers, and expects check_elf.py
to reject each with the fault's message, and to pass the ones that are
still sound. Executables given with --expect were built to fail (linked
for 4 KB pages, say) and must be rejected with the message given beside
them, or, with an empty message, built to pass; --expect-list names a file
of such EXE=MESSAGE lines.

Usage: check_elf_test.py [--android] [--libdir DIR] [--expect EXE=MESSAGE]...
                         [--expect-list FILE] GOOD_EXECUTABLE
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_elf as ce  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_elf.py")


def phdr_at(elf, index):
    """File offset of program header INDEX."""
    d = elf.data
    if elf.is64:
        phoff, = struct.unpack_from("<Q", d, 32)
        phentsize, = struct.unpack_from("<H", d, 54)
    else:
        phoff, = struct.unpack_from("<I", d, 28)
        phentsize, = struct.unpack_from("<H", d, 42)
    return phoff + index * phentsize


def set_phdr(elf, data, index, **fields):
    """Rewrites fields (type, flags, vaddr, align) of program header INDEX."""
    at = phdr_at(elf, index)
    layout = ({"type": (0, "<I"), "flags": (4, "<I"), "vaddr": (16, "<Q"), "paddr": (24, "<Q"), "align": (48, "<Q")}
              if elf.is64 else
              {"type": (0, "<I"), "vaddr": (8, "<I"), "paddr": (12, "<I"), "flags": (24, "<I"), "align": (28, "<I")})
    for name, value in fields.items():
        offset, fmt = layout[name]
        struct.pack_into(fmt, data, at + offset, value)


def indices(elf, p_type):
    return [i for i, p in enumerate(elf.phdrs) if p["type"] == p_type]


def loads_at_4k(elf, data):
    for i in indices(elf, ce.PT_LOAD):
        set_phdr(elf, data, i, align=0x1000)


def data_segment_shifted(elf, data):
    # The layout NDK r23 to r27 give by default, with only p_align raised:
    # the data segment's address is one 4 KB page past its offset's.
    i = indices(elf, ce.PT_LOAD)[1]
    set_phdr(elf, data, i, vaddr=elf.phdrs[i]["vaddr"] + 0x1000, paddr=elf.phdrs[i]["vaddr"] + 0x1000)


def writable_text(elf, data):
    i = indices(elf, ce.PT_LOAD)[0]
    set_phdr(elf, data, i, flags=elf.phdrs[i]["flags"] | ce.PF_W | ce.PF_X)


def no_section_headers(elf, data):
    if elf.is64:
        struct.pack_into("<Q", data, 40, 0)
        struct.pack_into("<HH", data, 60, 0, 0)
    else:
        struct.pack_into("<I", data, 32, 0)
        struct.pack_into("<HH", data, 48, 0, 0)


def dynamic_entry(elf, tags):
    """File offset of the first dynamic entry whose tag is in TAGS."""
    size = 16 if elf.is64 else 8
    for p in elf.segments(ce.PT_DYNAMIC):
        for at in range(p["offset"], p["offset"] + p["filesz"], size):
            tag, = struct.unpack_from("<q" if elf.is64 else "<i", elf.data, at)
            if tag in tags:
                return at
    return None


def text_relocations(elf, data):
    # DT_DEBUG (or DT_FLAGS) becomes DT_TEXTREL.
    at = dynamic_entry(elf, (21, ce.DT_FLAGS))
    struct.pack_into("<q" if elf.is64 else "<i", data, at, ce.DT_TEXTREL)


def not_pie(elf, data):
    struct.pack_into("<H", data, 16, ce.ET_EXEC)


def rename_in_data(data, old, new):
    at = data.find(old)
    assert at >= 0 and len(old) == len(new), old
    data[at:at + len(old)] = new


def other_interpreter(elf, data):
    rename_in_data(data, b"/system/bin/linker", b"/system/bin/lonker")


def needs(lib):
    def patch(elf, data):
        rename_in_data(data, b"libc.so\0", lib.encode() + b"\0")
    return patch


def tls_aligned(align):
    # GNU_STACK, which every build has, becomes a PT_TLS.
    def patch(elf, data):
        set_phdr(elf, data, indices(elf, 0x6474E551)[0], type=ce.PT_TLS, align=align)
    return patch


def cases(elf, android, libdir):
    """(name, patch, the message expected, or None where it must pass)."""
    table = [("sound", lambda e, d: None, None),
             ("writable and executable text", writable_text, "is writable and executable"),
             ("no section headers", no_section_headers, "has no section headers")]
    if elf.is64:
        table += [("4 KB p_align", loads_at_4k, "below 16 KB"),
                  ("data segment shifted by 4 KB", data_segment_shifted, "not congruent modulo 16 KB")]
    else:
        table += [("32-bit at 4 KB", loads_at_4k, None)]
    if dynamic_entry(elf, (21, ce.DT_FLAGS)) is not None:
        table += [("text relocations", text_relocations, "has text relocations")]
    if android:
        least = ce.TLS_MIN_ALIGN.get(elf.machine)
        table += [("not PIE", not_pie, "is not a position-independent executable"),
                  ("another interpreter", other_interpreter, "asks for the interpreter /system/bin/lonker"),
                  ("needs libz.so", needs("libz.so"), "needs libz.so"),
                  ("needs libm.so, unused", needs("libm.so"),
                   "needs libm.so but refers to none" if libdir else "give --libdir")]
        if least:
            table += [("TLS under-aligned", tls_aligned(least // 2), "PT_TLS is aligned to %d bytes" % (least // 2)),
                      ("TLS aligned", tls_aligned(least), None)]
        else:
            table += [("TLS at 8 bytes where the loader asks nothing", tls_aligned(8), None)]
    return table


def run_check(path, android, libdir):
    command = [sys.executable, CHECK] + (["--android"] if android else []) + (["--libdir", libdir] if libdir else [])
    result = subprocess.run(command + [path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return result.returncode, result.stdout


def expect(name, status, output, message):
    """Whether the check's STATUS and OUTPUT match MESSAGE (None: a pass)."""
    if message is None:
        ok = status == 0
    else:
        ok = status == 1 and message in output
    if not ok:
        print("FAIL %s: expected %s, got status %d:\n%s"
              % (name, "a pass" if message is None else "'%s'" % message, status, output))
    return ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--android", action="store_true")
    parser.add_argument("--libdir")
    parser.add_argument("--expect", action="append", default=[],
                        help="EXE=MESSAGE: an executable built to fail with MESSAGE (empty: to pass)")
    parser.add_argument("--expect-list", help="a file of EXE=MESSAGE lines")
    parser.add_argument("good")
    args = parser.parse_args()

    elf = ce.Elf(args.good)
    passed = failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name, patch, message in cases(elf, args.android, args.libdir):
            data = bytearray(elf.data)
            patch(elf, data)
            path = os.path.join(tmp, name.replace(" ", "_").replace(",", ""))
            with open(path, "wb") as f:
                f.write(data)
            status, output = run_check(path, args.android, args.libdir)
            if expect(name, status, output, message):
                passed += 1
            else:
                failed += 1
    expected = list(args.expect)
    if args.expect_list:
        with open(args.expect_list) as f:
            expected += [line.rstrip("\n") for line in f if line.strip()]
    for case in expected:
        path, message = case.split("=", 1)
        status, output = run_check(path, args.android, args.libdir)
        message = message or None
        if expect(os.path.basename(path), status, output, message):
            passed += 1
        else:
            failed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
