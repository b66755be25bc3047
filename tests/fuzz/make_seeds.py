#!/usr/bin/env python3
"""Turns the tables of a firmware into seed inputs for the fuzz targets.

    make_seeds.py ACPIDUMP OUT_PREFIX [MAX_TABLE]

ACPIDUMP is an acpidump.txt as AcpiCapture saves it. The capture scenario
of the firmware tests writes the seeds of OVMF X64's and AAVMF's own tables
into build/fuzz-seeds/ this way, each time it passes. The tables go into
blocks as the input format of tests/fuzz/FuzzFirmware.h has them: tables
that share a page share a block, laid out as in guest memory; every address
a root pointer, root table or FADT holds becomes a link to its block, and
every checksum that was right is set right again. Tables longer than
MAX_TABLE bytes (default 16384) are left out, to keep the seeds small. Each input is written as
OUT_PREFIX-NAME.bin:

  - published: both kinds of configuration-table entry, as the firmware had
    them, each table in ACPI reclaim memory;
  - low: the root pointers in the first MiB, as older PCs keep them;
  - rsdt: the revision-2 root pointer turned into a revision-0 one.
"""
import re
import struct
import sys

BLOCK, ENTRY, REGION, LINK, CHECKSUM, VOLUME = range(6)
IN_BLOCK = 1
ACPI10, ACPI20 = 0, 1
PAGE = 4096
# Place bytes: where (bits 0-1) and the type of the block's own region (bits 2-4).
AT_PAGE_END, AT_PAGE_START, IN_FIRST_MIB = 0, 1, 3
ACPI_RECLAIM_REGION = 1 << 2


def read_dump(path):
    """The tables of an acpidump.txt: (signature, address, bytes) in its order."""
    tables = []
    current = None
    for line in open(path, encoding="ascii"):
        header = re.match(r"^(.{4}) @ 0x([0-9A-Fa-f]+)$", line.rstrip("\n"))
        if header:
            current = [header.group(1), int(header.group(2), 16), bytearray()]
            tables.append(current)
            continue
        row = re.match(r"^\s*[0-9A-Fa-f]+: ((?:[0-9A-Fa-f]{2} )+)", line)
        if row and current:
            current[2] += bytes.fromhex(row.group(1))
    return [(signature, address, bytes(data)) for signature, address, data in tables]


def pointer_fields(signature, data):
    """(offset, width) of every address field of a table."""
    if signature == "RSD ":
        fields = [(16, 4)]
        if data[15] >= 2 and len(data) >= 36:
            fields.append((24, 8))
        return fields
    if signature in ("XSDT", "RSDT"):
        width = 8 if signature == "XSDT" else 4
        return [(offset, width) for offset in range(36, len(data) - width + 1, width)]
    if signature == "FACP":
        return [(offset, width) for offset, width in ((36, 4), (40, 4), (132, 8), (140, 8))
                if offset + width <= len(data)]
    return []


def pointer(block, offset):
    return bytes([IN_BLOCK, block]) + struct.pack("<h", offset)


class Seed:
    def __init__(self, tables, low_roots=False, demote_rsdp=False):
        self.tables = tables
        self.low_roots = low_roots
        self.demote_rsdp = demote_rsdp

    def groups(self):
        """Tables that share a page, in address order: (first address, end, members)."""
        groups = []
        for table in sorted(self.tables, key=lambda table: table[1]):
            signature, address, data = table
            apart = self.low_roots and signature == "RSD "
            if groups and not apart and not groups[-1][3] and address // PAGE <= (groups[-1][1] - 1) // PAGE:
                groups[-1][1] = max(groups[-1][1], address + len(data))
                groups[-1][2].append(table)
            else:
                groups.append([address, address + len(data), [table], apart])
        return groups

    def build(self):
        groups = self.groups()
        blocks = []
        out = bytearray()
        for start, end, members, low in groups:
            single = len(members) == 1
            base = start if single else start // PAGE * PAGE
            content = bytearray(end - base)
            for signature, address, data in members:
                content[address - base:address - base + len(data)] = data
            if self.demote_rsdp:
                for signature, address, data in members:
                    if signature == "RSD ":
                        content[address - base + 15] = 0
            place = IN_FIRST_MIB if low else (AT_PAGE_END if single else AT_PAGE_START)
            out += bytes([BLOCK, place | (0 if low else ACPI_RECLAIM_REGION)])
            out += struct.pack("<HH", len(content), len(content)) + content
            blocks.append((base, end))

        def locate(address):
            for index, (base, end) in enumerate(blocks):
                if base <= address < end:
                    return index, address - base
            return None

        for signature, address, data in sorted(self.tables, key=lambda table: table[1]):
            block, offset = locate(address)
            if signature == "RSD ":
                guid = ACPI10 if data[15] < 2 or self.demote_rsdp else ACPI20
                out += bytes([ENTRY, guid]) + pointer(block, offset)
            for field, width in pointer_fields(signature, data):
                value = int.from_bytes(data[field:field + width], "little")
                target = locate(value) if value else None
                if target is None:
                    continue
                out += bytes([LINK, block]) + struct.pack("<H", offset + field)
                out += bytes([1 if width == 8 else 0]) + pointer(*target)
            sums = [(20, 8), (len(data), 32)] if signature == "RSD " else [(len(data), 9)]
            for length, at in sums if signature != "FACS" else []:
                if length > at and sum(data[:length]) % 256 == 0:
                    out += bytes([CHECKSUM, block]) + struct.pack("<HH", offset, length) + bytes([at])
        return bytes(out)


def write_seeds(dump, prefix, limit=16384):
    """Writes the seeds of the acpidump.txt at dump as PREFIX-NAME.bin; returns
    a line on each."""
    tables = [table for table in read_dump(dump) if len(table[2]) <= limit]
    seeds = {"published": Seed(tables), "low": Seed(tables, low_roots=True),
             "rsdt": Seed(tables, demote_rsdp=True)}
    lines = []
    for name, seed in seeds.items():
        data = seed.build()
        with open(f"{prefix}-{name}.bin", "wb") as out:
            out.write(data)
        lines.append(f"{prefix}-{name}.bin: {len(data)} bytes, {len(tables)} tables")
    return lines


def main():
    for line in write_seeds(sys.argv[1], sys.argv[2],
                            int(sys.argv[3]) if len(sys.argv) > 3 else 16384):
        print(line)


if __name__ == "__main__":
    main()
