"""Findings on real firmware's tables broken in guest memory with the shell's
mm, one finding at a time: the cases broken_tables.py runs beside its own,
each changing the firmware's tables so that exactly one kind of finding
comes on top of those its own tables give, and undoing that once the run
is done. What the capture prints and saves is checked against
findings_model in every run; here, that the model finds what the case is
to make and nothing else.
"""

import collections

from checks import check
import capture_model
import findings_model

FACS_LENGTH = 64
PAGE = 4096
# The first MiB and what lies above 4 GiB are left alone: a copy goes where
# a 32-bit entry reaches, into memory the firmware's own allocations, which
# come from the top of memory down, do not reach during a run.
LOW_END = 0x100000
HIGH_START = 1 << 32
COPY_OFFSET = 0x10000
COPY_ROOM = 0x20000


def fix_checksum(table):
    """The table's bytes with the checksum at offset 9 made right again."""
    table = bytearray(table)
    table[9] = (table[9] - sum(table)) & 0xFF
    return bytes(table)


class Change:
    """What a case changed in guest memory: the pieces it wrote, each kept
    as it was before so that undo can write it back, and the findings it is
    to make, by name and count."""

    def __init__(self, memory, what):
        self.memory = memory
        self.what = what
        self.before = []
        self.expected = {}

    def write(self, address, data):
        self.before.append((address, self.memory.read(address, len(data))))
        self.memory.write(address, data)
        check(self.memory.read(address, len(data)) == data,
              f"{self.what}: mm did not write guest memory at {address:#x}")

    def undo(self):
        for address, data in reversed(self.before):
            self.memory.write(address, data)

    def check(self, capture, base):
        """The findings the model gives for capture are those it gives for
        base, the firmware's own tables, and the expected ones."""
        def names(run):
            part = next(part for part in run.state if isinstance(part, findings_model.Findings))
            return collections.Counter(line.split(" ", 1)[0].rstrip(":") for line in part.found)
        found, before = names(capture), names(base)
        check(found - before == collections.Counter(self.expected) and not before - found,
              f"findings {dict(found)} where the firmware's own tables give"
              f" {dict(before)}; expected {self.expected} more")


def tables_of(memory):
    """The firmware's tables as capture_model reads them now, by kind."""
    tables = capture_model.captured_tables(memory)
    fadts = [table for table in tables if table.kind == "entry" and table.data is not None
             and table.data[:4] == b"FACP"]
    check(len(fadts) == 1, f"{len(fadts)} FADTs in guest memory, expected one")
    return tables, fadts[0]


def free_room(memory, tables, address, length, kind):
    """Whether length bytes at address lie in a region of kind, and no table
    the capture finds overlaps them."""
    region = memory.region_at(address)
    return (region is not None and region.kind == kind and memory.readable(address, length)
            and not any(table.address < address + length
                        and address < table.address + len(table.data or b"x")
                        for table in tables))


def write_fadt(change, fadt, fields):
    """Stores each (offset, size, value) in the FADT, its checksum made right."""
    data = bytearray(fadt.data)
    for offset, size, value in fields:
        data[offset:offset + size] = value.to_bytes(size, "little")
    change.write(fadt.address, fix_checksum(data))


def move_dsdt(change, memory):
    """X_DSDT to another table of the firmware's, one no root table lists:
    the XSDT. DSDT and X_DSDT are then apart, and the capture meets no table
    it has not met already."""
    tables, fadt = tables_of(memory)
    check(capture_model.u32(fadt.data, 40) != 0 and capture_model.u64(fadt.data, 140) != 0,
          "the FADT gives the DSDT in one field only")
    xsdt = next(table for table in tables if table.kind == "XSDT")
    write_fadt(change, fadt, [(140, 8, xsdt.address)])
    return {"fadt-dsdt": 1}


def double_entry(change, memory):
    """In every root table, the last entry made the first's: each lists a
    table twice."""
    tables, _ = tables_of(memory)
    roots = [table for table in tables if table.kind in ("XSDT", "RSDT")]
    for root in roots:
        width = 8 if root.kind == "XSDT" else 4
        entries = capture_model.root_entries(root)
        check(len(entries) >= 2, f"{root.name} @ {root.address:#x} lists {len(entries)} tables")
        data = bytearray(root.data)
        data[len(data) - width:] = entries[0].to_bytes(width, "little")
        change.write(root.address, fix_checksum(data))
    return {"root-entry-twice": len(roots)}


def move_facs(change, memory):
    """The FADT's FACS fields to a copy of the FACS 8 bytes past a 64-byte
    boundary, in the FACS's own page of ACPI NVS memory, which holds nothing
    else."""
    tables, fadt = tables_of(memory)
    facs = next(table for table in tables if table.kind == "FACS")
    check(facs.data is not None and facs.address % PAGE == 0 and len(facs.data) == FACS_LENGTH,
          f"the firmware's FACS @ {facs.address:#x} lies otherwise than in a page of its own")
    copy = facs.address + 2 * FACS_LENGTH + 8
    check(free_room(memory, tables, facs.address + FACS_LENGTH, copy - facs.address, "ACPI_NVS"),
          f"the FACS's page @ {facs.address:#x} holds another table or other memory")
    change.write(copy, facs.data)
    # FIRMWARE_CTRL and X_FIRMWARE_CTRL, where each is set.
    write_fadt(change, fadt, [(offset, size, copy) for offset, size in ((36, 4), (132, 8))
                              if findings_model.field(fadt.data, offset, size)])
    return {"facs-alignment": 1}


def copy_to_conventional(change, memory):
    """The table the root tables list last, copied into conventional memory
    and listed there in its place."""
    tables, _ = tables_of(memory)
    roots = [table for table in tables if table.kind in ("XSDT", "RSDT")]
    last = capture_model.root_entries(roots[0])[-1]
    table = next(table for table in tables if table.address == last)
    region = min((region for region in memory.regions if region.kind == "Available"
                  and region.start >= LOW_END and region.end <= HIGH_START
                  and region.end - region.start >= COPY_OFFSET + COPY_ROOM),
                 key=lambda region: region.start, default=None)
    check(region is not None, "no conventional memory below 4 GiB to copy a table into")
    copy = region.start + COPY_OFFSET
    change.write(copy, table.data)
    for root in roots:
        width = 8 if root.kind == "XSDT" else 4
        data = bytearray(root.data)
        check(capture_model.root_entries(root)[-1] == last,
              f"{root.name} @ {root.address:#x} lists another table last")
        data[len(data) - width:] = copy.to_bytes(width, "little")
        change.write(root.address, fix_checksum(data))
    return {"memory-reusable": 1}


class Breaking:
    """A case of broken_tables that makes one finding, on the firmwares of
    archs: apply changes guest memory and returns the Change. Scenarios on
    several firmwares share it: it keeps nothing of a run."""

    def __init__(self, make, archs=("ia32", "x64", "aa64")):
        self.make = make
        self.archs = archs

    def applies(self, arch):
        return arch in self.archs

    def apply(self, memory, what):
        change = Change(memory, what)
        change.expected = self.make(change, memory)
        return change


X_DSDT = Breaking(move_dsdt)
ENTRY_TWICE = Breaking(double_entry)
# AAVMF's FADT names no FACS.
FACS_OFF = Breaking(move_facs, ("ia32", "x64"))
IN_CONVENTIONAL = Breaking(copy_to_conventional)
