"""The ABI table cmake/abis.txt, for the Python scripts and checks."""
import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COLUMNS = ("abi", "gnu", "ndk", "clang", "elf_class", "machine", "name")


def read(path=os.path.join(ROOT, "cmake", "abis.txt")):
    """Each row of the table, in order, as a dict of its columns."""
    rows = []
    with open(path, encoding="ascii") as f:
        for line in f:
            fields = line.split("#", 1)[0].split()
            if fields:
                row = dict(zip(COLUMNS, fields))
                row["elf_class"] = int(row["elf_class"])
                row["machine"] = int(row["machine"])
                rows.append(row)
    return rows


ROWS = read()
ABIS = tuple(row["abi"] for row in ROWS)
# Each ABI's ELF class and machine, as its executables carry them.
SLOTS = {row["abi"]: (row["elf_class"], row["machine"]) for row in ROWS}
