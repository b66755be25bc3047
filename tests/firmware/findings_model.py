"""The findings AcpiCapture must report on a booted guest: what its ACPI
handoff gets wrong by the ACPI and UEFI rules, worked out from the tables
capture_model reads in guest memory and the firmware's memory map as the
shell's memmap shows it. Nothing here comes from the application's own
output or files. A part of state_model: the summary line and findings.txt.
"""

import struct

import acpi_model
import capture_model
from checks import check

FILE = "findings.txt"

# The memory types by memmap's names: their numbers, which order them as
# the UEFI standard does, and the words a finding names them in.
TYPES = {
    "Reserved": (0, "reserved"), "LoaderCode": (1, "loader code"),
    "LoaderData": (2, "loader data"), "BS_Code": (3, "boot-services code"),
    "BS_Data": (4, "boot-services data"), "RT_Code": (5, "runtime-services code"),
    "RT_Data": (6, "runtime-services data"), "Available": (7, "conventional"),
    "ACPI_Recl": (9, "ACPI reclaim"), "ACPI_NVS": (10, "ACPI NVS"), "MMIO": (11, "MMIO"),
    "MMIO_Port": (12, "MMIO port"), "PalCode": (13, "PAL code"), "Persistent": (14, "persistent"),
    "Unaccepted": (15, "unaccepted"),
}
# An OS may take these for its own once it runs; ACPI tables are to lie in
# the others named here, and a FACS in ACPI NVS.
REUSABLE = {"LoaderCode", "LoaderData", "BS_Code", "BS_Data", "Available"}
FOR_TABLES = {"Reserved", "ACPI_Recl", "ACPI_NVS"}
FOR_FACS = "ACPI_NVS"
# Memory of these types is RAM: where the application does not read it, its
# attributes say why.
RAM = REUSABLE | FOR_TABLES | {"RT_Code", "RT_Data", "Persistent"}

ACPI = "ACPI 6.5 5.2."
UEFI = "UEFI 2.10 "
SECTION = {
    "rsdp": ACPI + "5.3", "copies": ACPI + "5.2", "table": ACPI + "6", "RSDT": ACPI + "7",
    "XSDT": ACPI + "8", "fadt": ACPI + "9", "facs": ACPI + "10", "guid": UEFI + "4.6.1",
    "placement": UEFI + "2.3", "map": UEFI + "7.2", "reach": UEFI + "2.3.2",
}

HEADER = 36
FACS_HEADER = 64
RSDP_V1 = 20
# The FADT's least length by revision: ACPI 1.0's, then 2.0's (to X_GPE1_BLK),
# 5.0's (to SLEEP_STATUS_REG) and 6.0's (to the hypervisor's identity).
FADT_LENGTHS = ((3, 116), (5, 244), (6, 268), (256, 276))
# Addresses the FADT gives both 32 and 64 bits wide: name, offsets, finding.
FADT_PAIRS = [("DSDT", 40, 140, "fadt-dsdt"), ("FIRMWARE_CTRL", 36, 132, "fadt-facs")] + [
    (name, 56 + 4 * index, 148 + 12 * index + 4, "fadt-block")
    for index, name in enumerate(("PM1a_EVT_BLK", "PM1b_EVT_BLK", "PM1a_CNT_BLK", "PM1b_CNT_BLK",
                                  "PM2_CNT_BLK", "PM_TMR_BLK", "GPE0_BLK", "GPE1_BLK"))]
DSDT_FIELDS = (40, 140)
FACS_FIELDS = (36, 132)
LISTED = ("entry", "DSDT")


def field(data, offset, size):
    """A field of a table's bytes, 0 where its length does not hold it."""
    return int.from_bytes(data[offset:offset + size], "little") if len(data) >= offset + size else 0


def printable(raw):
    """Bytes that print, or NULs padding them out, among which blanks may
    stand too."""
    padding = False
    for byte in raw:
        padding = padding or byte == 0
        if byte and (byte < 0x20 or byte > 0x7E or (padding and byte != 0x20)):
            return False
    return True


def checksum(data, length, offset):
    """(stored, expected) of the checksum byte at offset over length bytes."""
    return data[offset], (data[offset] - sum(data[:length])) & 0xFF


def entries_of(table, width):
    """The entries of a saved table read as a root table width bytes wide;
    None when it is not saved."""
    if table is None or table.data is None or len(table.data) < HEADER:
        return None
    count = (len(table.data) - HEADER) // width
    return [int.from_bytes(table.data[HEADER + index * width:HEADER + (index + 1) * width], "little")
            for index in range(count)]


def differing(ours, theirs):
    """The indexes where two root tables' lists differ."""
    return [index for index in range(max(len(ours), len(theirs)))
            if index >= len(ours) or index >= len(theirs) or ours[index] != theirs[index]]


class Findings:
    """The findings of one run: lines(saving) gives the summary, check_files
    findings.txt. They are worked out when asked for, from the tables as
    the capture's model holds them then: a scenario may change a table
    after the model has read it."""

    def __init__(self, memory, capture):
        self.memory = memory
        self.capture = capture
        entries = acpi_model.acpi_entries(memory)
        self.acpi20 = [entry.address for entry in entries if entry.guid == acpi_model.ACPI_20_GUID]
        self.acpi10 = [entry.address for entry in entries if entry.guid == acpi_model.ACPI_10_GUID]

    @property
    def found(self):
        """The findings' lines, in the order findings.txt gives them."""
        self.tables = list(self.capture)
        self.by_address = {table.address: table for table in self.tables}
        self.lines_found = []
        for table in self.tables:
            self.table_findings(table)
        if self.tables and self.no_fadt():
            self.lines_found.append(f"no-fadt: no root table lists a FADT ({SECTION['fadt']})")
        return self.lines_found

    # What the findings name and how.

    def add(self, name, table, words, section):
        self.lines_found.append(f"{name} {table.name} @ 0x{table.address:016X}: {words} ({section})")

    def add_entries(self, name, table, words, indexes, section):
        if indexes:
            at = "entry" if len(indexes) == 1 else "entries"
            self.add(name, table, f"{words}, at {at} {', '.join(map(str, indexes))}", section)

    def fadts(self):
        return [table for table in self.tables if table.kind in LISTED and table.data is not None
                and table.data[:4] == b"FACP"]

    def named_by_fadt(self, address, offsets):
        short, wide = offsets
        return any(field(fadt.data, short, 4) == address or field(fadt.data, wide, 8) == address
                   for fadt in self.fadts())

    def is_facs(self, table):
        return table.kind == "FACS" or self.named_by_fadt(table.address, FACS_FIELDS)

    # Where a table lies.

    def asked_length(self, table):
        """The bytes the memory rule was asked about for a table it kept
        from being read."""
        if table.why == capture_model.BODY_UNREADABLE:
            return table.length
        if table.kind == "FACS":
            return FACS_HEADER
        if table.kind != "RSDP":
            return HEADER
        extended = (self.memory.readable(table.address, RSDP_V1)
                    and self.memory.read(table.address, RSDP_V1)[15] >= 2)
        return HEADER if extended else RSDP_V1

    def covered(self, kind, address, last):
        """Whether regions of kind hold every byte from address to last."""
        while address <= last:
            reached = max((region.end for region in self.memory.regions
                           if region.kind == kind and region.holds(address)), default=address)
            if reached == address:
                return False
            address = reached
        return True

    def placement(self, table, facs):
        """The memory finding of the table: (name, words) or None."""
        read = table.data is not None
        if (table.kind == "RSDP") if read else table.why == capture_model.SHORT:
            return None
        length = len(table.data) if read else self.asked_length(table)
        last = table.address + length - 1
        unread = "" if read else "; not read"
        if last >= 1 << 64:
            return "memory-unmapped", f"its 0x{length:X} bytes lie in no region of the memory map{unread}"
        if last >= 1 << (8 * self.memory.pointer_size):
            return "memory-unreachable", f"its 0x{length:X} bytes lie beyond 4 GiB{unread}"
        touched = [region for region in self.memory.regions
                   if region.end > region.start and region.end > table.address
                   and region.start <= last]
        kinds = {region.kind for region in touched}
        if not kinds:
            return "memory-unmapped", f"its 0x{length:X} bytes lie in no region of the memory map{unread}"
        if len(kinds) > 1 or not self.covered(touched[0].kind, table.address, last):
            return "memory-straddles", f"its 0x{length:X} bytes straddle regions of the memory map{unread}"
        kind = touched[0].kind
        if not read:
            if any(region.attributes & acpi_model.EFI_MEMORY_RP for region in touched):
                words = "read-protected"
            elif (kind in RAM and acpi_model.NEEDS_WRITE_BACK[self.memory.guest.firmware.arch]
                  and not all(region.attributes & acpi_model.EFI_MEMORY_WB for region in touched)):
                words = "uncached"
            else:
                words = TYPES[kind][1]
            return "memory-unreadable", f"its 0x{length:X} bytes lie in {words} memory; not read"
        if kind in REUSABLE:
            return "memory-reusable", f"in {TYPES[kind][1]} memory, which the OS may reuse"
        if kind not in FOR_TABLES:
            return "memory-type", f"in {TYPES[kind][1]} memory, not ACPI or reserved memory"
        if facs and kind != FOR_FACS:
            return "memory-facs", f"in {TYPES[kind][1]} memory, not ACPI NVS"
        return None

    # Each table.

    def table_findings(self, table):
        facs = self.is_facs(table)
        placed = self.placement(table, facs)
        if placed:
            name, words = placed
            section = {"memory-type": "placement", "memory-facs": "placement",
                       "memory-unreachable": "reach"}.get(name, "map")
            self.add(name, table, words, SECTION[section])
        if facs and table.address % 64:
            self.add("facs-alignment", table, "not on a 64-byte boundary", SECTION["facs"])
        short = table.why == capture_model.SHORT
        if facs and (short or (table.data is not None and len(table.data) < FACS_HEADER)):
            self.add("facs-length", table, f"Length 0x{table.length:X}, under 64", SECTION["facs"])
        elif short:
            self.add("table-length", table, f"Length 0x{table.length:X} is short of its header",
                     SECTION["table"])
        data = table.data
        if data is None:
            return
        if table.kind == "RSDP":
            self.rsdp_findings(table)
            return
        if facs:
            if data[:4] != b"FACS":
                self.add("facs-signature", table, "signature is not FACS", SECTION["facs"])
            return
        stored, expected = checksum(data, len(data), 9)
        if stored != expected:
            self.add("checksum", table, f"checksum 0x{stored:02X} wrong, 0x{expected:02X} expected",
                     SECTION["table"])
        if not printable(data[10:16]):
            self.add("oem-id", table, "OEM ID has bytes that cannot be printed", SECTION["table"])
        if not all(chr(byte).isascii() and (chr(byte).isupper() or chr(byte).isdigit()
                                            or chr(byte) in "_!") for byte in data[:4]):
            self.add("signature", table, "signature has a byte other than A-Z, 0-9, _ or !",
                     SECTION["table"])
        if not printable(data[16:24]):
            self.add("oem-table-id", table, "OEM table ID has bytes that cannot be printed",
                     SECTION["table"])
        if table.kind in ("XSDT", "RSDT"):
            self.root_findings(table)
        if table.kind in LISTED and data[:4] == b"FACP":
            self.fadt_findings(table)

    def rsdp_findings(self, table):
        data = table.data
        revision = data[15]
        stored, expected = checksum(data, RSDP_V1, 8)
        if stored != expected:
            self.add("checksum", table, f"checksum 0x{stored:02X} wrong, 0x{expected:02X} expected",
                     SECTION["rsdp"])
        if revision >= 2:
            stored, expected = checksum(data, len(data), 32)
            if stored != expected:
                self.add("rsdp-extended-checksum", table,
                         f"extended checksum 0x{stored:02X} wrong, 0x{expected:02X} expected",
                         SECTION["rsdp"])
        if not printable(data[9:15]):
            self.add("oem-id", table, "OEM ID has bytes that cannot be printed", SECTION["rsdp"])
        if revision == 0 and table.address in self.acpi20:
            self.add("rsdp-revision", table, "revision 0 under the ACPI 2.0 GUID", SECTION["guid"])
        if revision < 2:
            return
        if table.length != HEADER:
            self.add("rsdp-length", table, f"revision {revision} with Length 0x{table.length:X},"
                                           " not 0x24", SECTION["rsdp"])
        xsdt = struct.unpack_from("<Q", data, 24)[0]
        if xsdt == 0:
            self.add("rsdp-no-xsdt", table, f"revision {revision} with no XSDT address",
                     SECTION["rsdp"])
        # The first ACPI 2.0 entry's root tables against the first ACPI 1.0
        # entry's, where those are other copies.
        old = self.by_address.get(self.acpi10[0]) if self.acpi10 else None
        if not self.acpi20 or table.address != self.acpi20[0] or old is None or old.data is None:
            return
        pairs = [("RSDT", 4, struct.unpack_from("<I", data, 16)[0],
                  struct.unpack_from("<I", old.data, 16)[0])]
        if old.data[15] >= 2:
            pairs.append(("XSDT", 8, xsdt, struct.unpack_from("<Q", old.data, 24)[0]))
        for kind, width, ours, theirs in pairs:
            new_entries = entries_of(self.by_address.get(ours), width)
            old_entries = entries_of(self.by_address.get(theirs), width)
            if ours != theirs and new_entries is not None and old_entries is not None:
                self.add_entries(f"rsdp-{kind.lower()}s-differ", table,
                                 f"its {kind} @ 0x{ours:016X} lists other tables than the ACPI 1.0"
                                 f" entry's @ 0x{theirs:016X}",
                                 differing(new_entries, old_entries), SECTION["copies"])

    def root_findings(self, table):
        width = 8 if table.kind == "XSDT" else 4
        section = SECTION[table.kind]
        if (len(table.data) - HEADER) % width:
            self.add("root-length", table, f"Length 0x{len(table.data):X} is not its header and"
                                           f" whole {width}-byte entries", section)
        entries = entries_of(table, width)

        def named(address, offsets, signature):
            listed = self.by_address.get(address)
            return (self.named_by_fadt(address, offsets)
                    or (listed is not None and listed.raw_signature == signature))

        kinds = (
            ("root-entry-zero", "lists address 0", lambda index, address: address == 0),
            ("root-entry-twice", "lists a table again",
             lambda index, address: address != 0 and address in entries[:index]),
            ("root-entry-unreadable", "lists no readable table",
             lambda index, address: address != 0 and (self.by_address.get(address) is None
                                                      or self.by_address[address].data is None)),
            ("root-lists-dsdt", "lists the DSDT, which only the FADT is to name",
             lambda index, address: address != 0 and named(address, DSDT_FIELDS, b"DSDT")),
            ("root-lists-facs", "lists the FACS, which only the FADT is to name",
             lambda index, address: address != 0 and named(address, FACS_FIELDS, b"FACS")),
        )
        for name, words, meant in kinds:
            self.add_entries(name, table, words, [index for index, address in enumerate(entries)
                                                  if meant(index, address)], section)
        if table.kind != "XSDT":
            return
        # Against the RSDT of each root pointer that names both, each once.
        compared = set()
        for rsdp in self.tables:
            if rsdp.kind != "RSDP" or rsdp.data is None or rsdp.data[15] < 2:
                continue
            rsdt = struct.unpack_from("<I", rsdp.data, 16)[0]
            if struct.unpack_from("<Q", rsdp.data, 24)[0] != table.address or not rsdt:
                continue
            if rsdt in compared:
                continue
            compared.add(rsdt)
            theirs = entries_of(self.by_address.get(rsdt), 4)
            if theirs is not None:
                self.add_entries("root-tables-differ", table,
                                 f"lists other tables than the RSDT @ 0x{rsdt:016X}",
                                 differing(entries, theirs), section)

    def fadt_findings(self, table):
        data = table.data
        least = next(length for below, length in FADT_LENGTHS if data[8] < below)
        if len(data) < least:
            self.add("fadt-length", table, f"Length 0x{len(data):X}, short of the 0x{least:X}"
                                           " bytes of its revision", SECTION["fadt"])
        for name, short, wide, finding in FADT_PAIRS:
            if len(data) < wide + 8:
                continue
            value, wide_value = field(data, short, 4), field(data, wide, 8)
            if value and wide_value and value != wide_value:
                self.add(finding, table, f"{name} 0x{value:X} and X_{name} 0x{wide_value:X} differ",
                         SECTION["fadt"])

    def no_fadt(self):
        """Whether no root table lists a FADT, once every root pointer and
        root table and every entry's header could be read."""
        for table in self.tables:
            if table.kind in LISTED:
                if table.why == capture_model.HEADER_UNREADABLE or table.raw_signature == b"FACP":
                    return False
            elif table.kind != "FACS" and table.data is None:
                return False
        return True

    # The part's face.

    def lines(self, saving=True):
        found = self.found
        if not self.tables:
            return []
        count = len(found)
        if not count:
            return ["AcpiCapture: no findings"]
        return [f"AcpiCapture: {count} finding{'s' if count > 1 else ''}"
                + (f" ({FILE})" if saving else "")]

    def firmware_lines(self):
        return []

    def check_files(self, files, where):
        found = self.found
        if found:
            text = "".join(line + "\n" for line in found)
            check(files.get(FILE) == text.encode("ascii"),
                  f"{where}\\{FILE} is not the findings guest memory makes:\n{text}but:\n"
                  + files.get(FILE, b"(none)").decode("latin-1"))
        else:
            check(FILE not in files, f"{where} holds a {FILE} with no findings to report")
        return {name: data for name, data in files.items() if name != FILE}
