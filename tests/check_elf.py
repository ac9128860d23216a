#!/usr/bin/env python3
"""Checks from its ELF headers that an executable loads where it must.

Every build: a 64-bit executable's PT_LOAD segments must be aligned to at
least 16 KB, with offset and address congruent modulo 16384, or a kernel
with 16 KB pages cannot map them; no segment may be both writable and
executable; there must be no text relocations and section headers must be
present.

With --android, what Android's loader asks of an executable besides: a
position-independent executable (ET_DYN with an interpreter) whose
interpreter is /system/bin/linker (32-bit) or /system/bin/linker64
(64-bit), that needs libc.so alone (libdl.so or libm.so only when it
refers to a symbol that the library of that name in --libdir defines),
and, on arm and arm64, whose PT_TLS segment, if any, is aligned to at
least 32 or 64 bytes.

With --pages, the 16 KB rule alone: what Play asks of every native
library of an app, such as the JNI libraries beside libquorvel.so, which
are no executables.

Usage: check_elf.py [--android | --pages] [--libdir DIR] EXECUTABLE...
Prints one line per fault and exits 1 when there is any.
"""
import argparse
import os
import struct
import sys

PAGE_16K = 16384

ET_EXEC, ET_DYN = 2, 3
EM_386, EM_ARM, EM_X86_64, EM_AARCH64 = 3, 40, 62, 183
PT_LOAD, PT_DYNAMIC, PT_INTERP, PT_TLS = 1, 2, 3, 7
PF_X, PF_W = 1, 2
DT_NULL, DT_NEEDED, DT_STRTAB, DT_TEXTREL, DT_FLAGS = 0, 1, 5, 22, 30
DF_TEXTREL = 0x4
SHT_DYNSYM = 11
SHN_UNDEF = 0

# Android's loader reserves the first words of the thread's TLS block for
# itself and refuses an executable whose TLS segment is aligned less.
TLS_MIN_ALIGN = {EM_ARM: 32, EM_AARCH64: 64}
MACHINES = {EM_386: "x86", EM_ARM: "arm", EM_X86_64: "x86_64", EM_AARCH64: "arm64"}
# Libraries besides libc.so that an executable may need, when it uses them.
OPTIONAL_LIBS = ("libdl.so", "libm.so")


class ElfError(Exception):
    pass


class Elf:
    """The parts of an ELF file that the checks read (little-endian only,
    as every Android ABI is)."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if len(d) < 52 or d[:4] != b"\x7fELF":
            raise ElfError("not an ELF file")
        if d[5] != 1:
            raise ElfError("not little-endian")
        self.is64 = d[4] == 2
        if self.is64:
            (self.type, self.machine, _, _, phoff, shoff, _, _, phentsize, phnum,
             shentsize, shnum, _) = struct.unpack_from("<HHIQQQIHHHHHH", d, 16)
        else:
            (self.type, self.machine, _, _, phoff, shoff, _, _, phentsize, phnum,
             shentsize, shnum, _) = struct.unpack_from("<HHIIIIIHHHHHH", d, 16)
        self.shnum = shnum if shoff else 0
        self.phdrs = []
        for i in range(phnum):
            at = phoff + i * phentsize
            if self.is64:
                p_type, flags, offset, vaddr, _, filesz, memsz, align = struct.unpack_from("<IIQQQQQQ", d, at)
            else:
                p_type, offset, vaddr, _, filesz, memsz, flags, align = struct.unpack_from("<IIIIIIII", d, at)
            self.phdrs.append(dict(type=p_type, flags=flags, offset=offset, vaddr=vaddr,
                                   filesz=filesz, memsz=memsz, align=align))
        self.shdrs = []
        for i in range(self.shnum):
            at = shoff + i * shentsize
            if self.is64:
                _, sh_type, _, _, offset, size, link, _, _, entsize = struct.unpack_from("<IIQQQQIIQQ", d, at)
            else:
                _, sh_type, _, _, offset, size, link, _, _, entsize = struct.unpack_from("<IIIIIIIIII", d, at)
            self.shdrs.append(dict(type=sh_type, offset=offset, size=size, link=link, entsize=entsize))

    def segments(self, p_type):
        return [p for p in self.phdrs if p["type"] == p_type]

    def file_offset(self, vaddr):
        for p in self.segments(PT_LOAD):
            if p["vaddr"] <= vaddr < p["vaddr"] + p["filesz"]:
                return vaddr - p["vaddr"] + p["offset"]
        raise ElfError("address 0x%x is in no loaded segment" % vaddr)

    def cstring(self, offset):
        end = self.data.index(b"\0", offset)
        return self.data[offset:end].decode("latin-1")

    def interpreter(self):
        interp = self.segments(PT_INTERP)
        if not interp:
            return None
        p = interp[0]
        return self.data[p["offset"]:p["offset"] + p["filesz"]].rstrip(b"\0").decode("latin-1")

    def dynamic(self):
        """The dynamic section's entries as (tag, value) pairs."""
        entries = []
        for p in self.segments(PT_DYNAMIC):
            fmt, size = ("<qQ", 16) if self.is64 else ("<iI", 8)
            for at in range(p["offset"], p["offset"] + p["filesz"], size):
                tag, value = struct.unpack_from(fmt, self.data, at)
                if tag == DT_NULL:
                    break
                entries.append((tag, value))
        return entries

    def needed(self):
        dyn = self.dynamic()
        strtab = [v for t, v in dyn if t == DT_STRTAB]
        if not strtab:
            return []
        base = self.file_offset(strtab[0])
        return [self.cstring(base + v) for t, v in dyn if t == DT_NEEDED]

    def dynamic_symbols(self):
        """(name, defined) for each symbol of the dynamic symbol table."""
        symbols = []
        for sh in self.shdrs:
            if sh["type"] != SHT_DYNSYM or not sh["entsize"]:
                continue
            strtab = self.shdrs[sh["link"]]["offset"]
            for at in range(sh["offset"] + sh["entsize"], sh["offset"] + sh["size"], sh["entsize"]):
                if self.is64:
                    name, _, _, shndx, _, _ = struct.unpack_from("<IBBHQQ", self.data, at)
                else:
                    name, _, _, _, _, shndx = struct.unpack_from("<IIIBBH", self.data, at)
                symbols.append((self.cstring(strtab + name), shndx != SHN_UNDEF))
        return symbols


def check_pages(elf):
    faults = []
    if elf.is64:
        for p in elf.segments(PT_LOAD):
            if p["align"] < PAGE_16K:
                faults.append("PT_LOAD at offset 0x%x has p_align 0x%x, below 16 KB" % (p["offset"], p["align"]))
            elif p["offset"] % PAGE_16K != p["vaddr"] % PAGE_16K:
                faults.append("PT_LOAD at offset 0x%x, address 0x%x: not congruent modulo 16 KB"
                              % (p["offset"], p["vaddr"]))
    return faults


def check_common(elf):
    faults = check_pages(elf)
    for p in elf.phdrs:
        if p["flags"] & PF_W and p["flags"] & PF_X:
            faults.append("segment of type 0x%x at offset 0x%x is writable and executable" % (p["type"], p["offset"]))
    dyn = elf.dynamic()
    if any(t == DT_TEXTREL for t, _ in dyn) or any(t == DT_FLAGS and v & DF_TEXTREL for t, v in dyn):
        faults.append("has text relocations (DT_TEXTREL)")
    if elf.shnum == 0:
        faults.append("has no section headers")
    return faults


def uses_library(elf, lib, libdir):
    """Whether the executable refers to a symbol that LIB in LIBDIR defines."""
    if not libdir:
        return False
    path = os.path.join(libdir, lib)
    if not os.path.isfile(path):
        return False
    defined = {name for name, is_defined in Elf(path).dynamic_symbols() if is_defined}
    return any(name in defined for name, is_defined in elf.dynamic_symbols() if not is_defined)


def check_android(elf, libdir):
    faults = []
    interp = elf.interpreter()
    if elf.type != ET_DYN or interp is None:
        faults.append("is not a position-independent executable")
    want = "/system/bin/linker64" if elf.is64 else "/system/bin/linker"
    if interp is not None and interp != want:
        faults.append("asks for the interpreter %s, not %s" % (interp, want))
    for lib in elf.needed():
        if lib == "libc.so":
            continue
        if lib in OPTIONAL_LIBS and uses_library(elf, lib, libdir):
            continue
        if lib not in OPTIONAL_LIBS:
            faults.append("needs %s" % lib)
        elif libdir:
            faults.append("needs %s but refers to none of its symbols" % lib)
        else:
            faults.append("needs %s (give --libdir to show what uses it)" % lib)
    least = TLS_MIN_ALIGN.get(elf.machine)
    for p in elf.segments(PT_TLS):
        if least and p["align"] < least:
            faults.append("PT_TLS is aligned to %d bytes; Android's loader needs %d on %s"
                          % (p["align"], least, MACHINES[elf.machine]))
    return faults


def main():
    parser = argparse.ArgumentParser(description="Checks executables' ELF headers for the loaders that run them.")
    parser.add_argument("--android", action="store_true", help="also check what Android's loader asks")
    parser.add_argument("--pages", action="store_true",
                        help="check the 16 KB page rule alone, as for any shared library an app ships")
    parser.add_argument("--libdir", help="the NDK's libraries for the ABI, to tell whether libdl.so or libm.so is used")
    parser.add_argument("executables", nargs="+")
    args = parser.parse_args()
    failed = False
    for path in args.executables:
        try:
            elf = Elf(path)
            faults = check_pages(elf) if args.pages else check_common(elf)
            if args.android and not args.pages:
                faults += check_android(elf, args.libdir)
        except (OSError, ElfError, struct.error, ValueError, IndexError) as e:
            faults = ["cannot be read: %s" % e]
        for fault in faults:
            print("%s: %s" % (path, fault))
        if faults:
            failed = True
        else:
            what = "%s-bit %s" % (64 if elf.is64 else 32, MACHINES.get(elf.machine, "machine %d" % elf.machine))
            if args.pages:
                print("%s: fits 16 KB pages (%s)" % (path, what))
            else:
                print("%s: ELF headers fit %s (%s)" % (path, "Android's loader" if args.android else "the loader", what))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
