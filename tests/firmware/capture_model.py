"""What AcpiCapture must save on a booted guest, worked out from the guest's
memory as QEMU holds it: which tables there are, their bytes, the
file each goes to and the acpidump.txt that holds them. Nothing here comes
from the application's own output or files.
"""

import struct

import acpi_model

HEADER_BYTES = 36
FACS_HEADER_BYTES = 64
RSDP_V1_BYTES = 20
# The Windows product key table, which acpidump.txt never holds.
MSDM = b"MSDM"


# Why a table is not saved, as its line on the screen says it.
HEADER_UNREADABLE = "header unreadable"
SHORT = "length short of its header"
BODY_UNREADABLE = "runs into unreadable memory"
# What stands for a signature byte outside letters, digits and these in a
# line and a file name: a signature is firmware data steering a path.
PUNCTUATION_KEPT = "_-!"
REPLACEMENT = "_"


def signature_text(raw):
    """A signature as the capture shows and names it: letters in upper case,
    digits and PUNCTUATION_KEPT as they are, anything else REPLACEMENT."""
    return "".join(chr(byte).upper() if chr(byte).isascii() and (chr(byte).isalnum() or
                                                                chr(byte) in PUNCTUATION_KEPT)
                   else REPLACEMENT for byte in raw)


class Table:
    """One address the tables lead to, and what the capture does with it.

    kind is what led there: "RSDP", "XSDT", "RSDT", "entry" (a root table's
    entry), "DSDT" or "FACS". data is the whole table when it is saved, else
    None, and then why says why not. length is the length the table gives
    itself (None when its header cannot be read); a root pointer whose Length
    cannot be used is saved with its 36 fixed bytes, and length_wrong is set.
    """

    def __init__(self, address, kind):
        self.address = address
        self.kind = kind
        self.data = None
        self.why = None
        self.file = None
        self.length = None
        self.length_wrong = False
        self.raw_signature = None

    @property
    def signature(self):
        return b"RSD " if self.kind == "RSDP" else self.data[:4]

    @property
    def name(self):
        """What the table's line starts with."""
        if self.kind == "RSDP":
            return "RSDP"
        return "????" if self.raw_signature is None else signature_text(self.raw_signature)

    def checksums(self):
        """(stored, expected) checksum bytes, one pair for each checksum the
        table has: the RSDP's 20-byte one, then its whole one from revision
        2; none for the FACS."""
        if self.kind == "FACS":
            return []
        if self.kind == "RSDP":
            ranges = [(RSDP_V1_BYTES, 8)] + ([(len(self.data), 32)]
                                              if len(self.data) > RSDP_V1_BYTES else [])
        else:
            ranges = [(len(self.data), 9)]
        pairs = []
        for length, offset in ranges:
            stored = self.data[offset]
            pairs.append((stored, (stored - sum(self.data[:length])) & 0xFF))
        return pairs


def read_table(memory, table):
    """Reads table's bytes when the whole of it can be read and its length
    covers its header; otherwise notes why not. A root pointer of revision 2
    or later whose Length is short of 36 bytes or runs into memory that cannot
    be read is taken by its 36 fixed bytes."""
    address = table.address
    header = {"RSDP": RSDP_V1_BYTES, "FACS": FACS_HEADER_BYTES}.get(table.kind, HEADER_BYTES)
    if not memory.readable(address, header):
        table.why = HEADER_UNREADABLE
        return
    if table.kind == "RSDP":
        if memory.read(address, RSDP_V1_BYTES)[15] < 2:
            table.length = RSDP_V1_BYTES
            table.data = memory.read(address, RSDP_V1_BYTES)
            return
        if not memory.readable(address, HEADER_BYTES):
            table.why = HEADER_UNREADABLE
            return
        table.length = memory.u32(address + RSDP_V1_BYTES)
        if table.length < HEADER_BYTES or not memory.readable(address, table.length):
            table.length_wrong = True
            table.data = memory.read(address, HEADER_BYTES)
        else:
            table.data = memory.read(address, table.length)
        return
    table.raw_signature = memory.read(address, 4)
    # A FACS wherever it is met (as a root table, a root table's entry, a
    # FADT's DSDT) is read as one a FADT names as its FACS, and leads nowhere.
    if table.raw_signature == b"FACS":
        table.kind = "FACS"
        if not memory.readable(address, FACS_HEADER_BYTES):
            table.why = HEADER_UNREADABLE
            return
        header = FACS_HEADER_BYTES
    table.length = memory.u32(address + 4)
    if table.length < header:
        table.why = SHORT
    elif not memory.readable(address, table.length):
        table.why = BODY_UNREADABLE
    else:
        table.data = memory.read(address, table.length)


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def u64(data, offset):
    return struct.unpack_from("<Q", data, offset)[0]


def root_entries(table):
    width = 8 if table.kind == "XSDT" else 4
    count = (len(table.data) - HEADER_BYTES) // width
    read = u64 if width == 8 else u32
    return [read(table.data, HEADER_BYTES + index * width) for index in range(count)]


def fadt_references(fadt):
    """What a FADT names, in the order the capture takes it: the DSDT at
    X_Dsdt and at Dsdt, then the FACS at X_FirmwareCtrl and at FirmwareCtrl,
    each field only where the FADT's length holds it."""
    data = fadt.data
    fields = (("DSDT", 140, u64), ("DSDT", 40, u32), ("FACS", 132, u64), ("FACS", 36, u32))
    return [(kind, read(data, offset)) for kind, offset, read in fields
            if len(data) >= offset + (8 if read is u64 else 4)]


def captured_tables(memory):
    """Every address the tables lead to, each once, breadth first: the RSDPs
    of the configuration table's ACPI entries, their root tables, the roots'
    entries, then what the FADTs name."""
    tables = []
    seen = set()

    def visit(address, kind):
        if address == 0 or address in seen:
            return []
        seen.add(address)
        table = Table(address, kind)
        read_table(memory, table)
        tables.append(table)
        return [table] if table.data is not None else []

    rsdps = [saved for entry in acpi_model.acpi_entries(memory)
             for saved in visit(entry.address, "RSDP")]
    roots = []
    for rsdp in rsdps:
        if len(rsdp.data) > RSDP_V1_BYTES:
            roots += visit(u64(rsdp.data, 24), "XSDT")
        roots += visit(u32(rsdp.data, 16), "RSDT")
    entries = [saved for root in roots if root.kind != "FACS"
               for address in root_entries(root) for saved in visit(address, "entry")]
    for fadt in entries:
        if fadt.signature == b"FACP":
            for kind, address in fadt_references(fadt):
                visit(address, kind)
    name_files(tables)
    return tables


def saved(tables):
    return [table for table in tables if table.data is not None]


def name_files(tables):
    """The file of each saved table, named as acpixtract names what it
    extracts: the signature in lower case, numbered from 1 when it occurs
    more than once; acpixtract reads a root pointer's "RSD PTR " as RSDP, so
    a root pointer and a table signed RSDP are numbered together."""
    by_stem = {}
    for table in saved(tables):
        by_stem.setdefault(table.name.lower(), []).append(table)
    for stem, group in by_stem.items():
        for number, table in enumerate(group, 1):
            table.file = f"{stem}{number if len(group) > 1 else ''}.dat"


def dump_rows(data):
    rows = []
    for offset in range(0, len(data), 16):
        piece = data[offset:offset + 16]
        hex_part = "".join(f"{byte:02X} " for byte in piece).ljust(48)
        text = "".join(chr(byte) if 0x20 <= byte <= 0x7E else "." for byte in piece)
        rows.append("%8.4X: %s %s\n" % (offset, hex_part, text))
    return rows


def acpidump_text(tables):
    """acpidump.txt as ACPICA's acpidump writes it: every saved table but
    the MSDM."""
    text = []
    for table in dumped(tables):
        text.append("%4.4s @ 0x%016X\n" % (table.signature.decode("ascii"), table.address))
        text += dump_rows(table.data)
        text.append("\n")
    return "".join(text)


def dumped(tables):
    """The saved tables acpidump.txt holds: all but the MSDM."""
    return [table for table in saved(tables) if table.signature != MSDM]


def expected_files(tables):
    """The folder's files: name to bytes; acpidump.txt only when a table
    belongs in it."""
    files = {table.file: table.data for table in saved(tables)}
    if dumped(tables):
        files["acpidump.txt"] = acpidump_text(tables).encode("ascii")
    return files
