#!/usr/bin/env python3
"""Writes the hostile archives of this folder, byte by byte: the ones no honest ZIP tool
writes, so they cannot be made by the tests' own writers. Run it once after a change
(python3 make.py); the tests read the committed files."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
UNIX_FILE = 0o100644 << 16


class Archive:
    """Local headers and data first, then the central directory, as written down."""

    def __init__(self):
        self.data = b""
        self.central = []

    def local(self, name, payload, method=0, crc=None, compressed=None, size=None, local_name=None):
        """Adds a local header and its data; answers the header's offset and what a
        central entry needs to describe it honestly."""
        stored = zlib.compress(payload, 9)[2:-4] if method == 8 else payload
        entry = {
            "name": name,
            "method": method,
            "crc": zlib.crc32(payload) if crc is None else crc,
            "compressed": len(stored) if compressed is None else compressed,
            "size": len(payload) if size is None else size,
            "offset": len(self.data),
        }
        header_name = name if local_name is None else local_name
        self.data += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0x800, method, 0, 0x21,
                                 entry["crc"], entry["compressed"], entry["size"], len(header_name), 0)
        self.data += header_name + stored
        return entry

    def add_central(self, entry, **changes):
        e = dict(entry, **changes)
        self.central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 20, 0x800, e["method"], 0, 0x21,
                                        e["crc"], e["compressed"], e["size"], len(e["name"]), 0, 0, 0, 0,
                                        UNIX_FILE, e["offset"]) + e["name"])

    def write(self, file_name):
        directory = b"".join(self.central)
        end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(self.central), len(self.central), len(directory),
                          len(self.data), 0)
        with open(os.path.join(HERE, file_name), "wb") as f:
            f.write(self.data + directory + end)


def duplicate_names():
    # Two entries of one name, the second different: one of them lands whole, never a mix.
    a = Archive()
    for name, text in ((b"same.txt", b"the first of two\n"), (b"other.txt", b"other\n"),
                       (b"same.txt", b"the second, longer, of two\n")):
        a.add_central(a.local(name, text, method=8))
    a.write("duplicate_names.zip")


def local_header_disagrees():
    # The local header names a path outside the target and claims other sizes and CRC; the
    # central directory, which names the entries, is what counts.
    a = Archive()
    good = a.local(b"good.txt", b"what the directory describes\n", local_name=b"../../outside.txt")
    a.add_central(good)
    liar = a.local(b"sizes.txt", b"sizes from the directory\n", method=8)
    # Rewrite the local header's CRC and sizes to nonsense; the directory keeps the truth.
    at = liar["offset"] + 14
    a.data = a.data[:at] + struct.pack("<III", 0xDEADBEEF, 3, 1) + a.data[at + 12:]
    a.add_central(liar)
    a.write("local_header_disagrees.zip")


def tiny_size_writes_more():
    # Declares 10 bytes (in both headers) and inflates to 1 MiB: stopped at what it declares.
    a = Archive()
    a.add_central(a.local(b"keep.txt", b"kept\n"))
    payload = b"b" * (1 << 20)
    a.add_central(a.local(b"mods/bomb.jar", payload, method=8, size=10))
    a.write("tiny_size_writes_more.zip")


def overlapping_entries():
    # Three directory entries share one local header and its data (the overlap of a
    # quine-like bomb), under names of their own.
    a = Archive()
    shared = a.local(b"shared.txt", b"shared bytes\n" * 100, method=8)
    for name in (b"shared.txt", b"copy-1.txt", b"copy-2.txt"):
        a.add_central(shared, name=name)
    a.write("overlapping_entries.zip")


def name_with_nul():
    # A NUL inside a name: whatever a C string makes of it, nothing lands outside the target
    # and no name is cut into another.
    a = Archive()
    a.add_central(a.local(b"before.txt", b"before\n"))
    a.add_central(a.local(b"in\x00side/../../../outside.txt", b"after a NUL\n"))
    a.add_central(a.local(b"\x00hidden.txt", b"starts with a NUL\n"))
    a.add_central(a.local(b"after.txt", b"after\n"))
    a.write("name_with_nul.zip")


if __name__ == "__main__":
    duplicate_names()
    local_header_disagrees()
    tiny_size_writes_more()
    overlapping_entries()
    name_with_nul()
