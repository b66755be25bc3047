"""What the report must print on a booted guest, worked out from the guest's
memory as the shell's dmem shows it: the system table, the configuration
table and the ACPI tables they lead to. Nothing here comes from the
application's own output.
"""

import struct
import uuid

ACPI_10_GUID = uuid.UUID("eb9d2d30-2d88-11d3-9a16-0090273fc14d")
ACPI_20_GUID = uuid.UUID("8868e871-e4f1-11d3-bc22-0080c73c8881")


def console_name(raw):
    """Table bytes as the serial console shows them: up to the first zero, and
    anything above 0x7E as '?'."""
    raw = raw.split(b"\0", 1)[0]
    return "".join(chr(b) if b <= 0x7E else "?" for b in raw)


class GuestMemory:
    """Reads of guest memory through dmem; a range read once serves every
    read inside it."""

    def __init__(self, guest):
        self.guest = guest
        self.pointer_size = guest.firmware.pointer_size
        self._ranges = {}

    def read(self, address, length):
        for start, data in self._ranges.items():
            if start <= address and address + length <= start + len(data):
                return data[address - start:address - start + length]
        data = self.guest.dmem(address, length)
        self._ranges[address] = data
        return data

    def u32(self, address):
        return struct.unpack("<I", self.read(address, 4))[0]

    def reachable(self, address):
        """Whether the application can read a table there: not at 0, and
        within what its pointers can hold."""
        return address != 0 and address < 1 << (8 * self.pointer_size)


class Rsdp:
    def __init__(self, entry_address, guid, address):
        self.entry_address = entry_address
        self.guid = guid
        self.address = address


def acpi_entries(memory):
    """The configuration-table entries that carry an ACPI GUID, in table order."""
    size = memory.pointer_size
    pointer = "<I" if size == 4 else "<Q"
    # Where the system table keeps NumberOfTableEntries, ConfigurationTable right behind.
    counts_offset = {4: 0x40, 8: 0x68}[size]
    counts = memory.read(memory.guest.system_table() + counts_offset, 2 * size)
    count, base = struct.unpack(pointer[0] + 2 * pointer[1], counts)
    entry_size = 16 + size  # a GUID and a pointer
    table = memory.read(base, count * entry_size)
    found = []
    for index in range(count):
        entry = table[index * entry_size:(index + 1) * entry_size]
        guid = uuid.UUID(bytes_le=entry[:16])
        if guid in (ACPI_10_GUID, ACPI_20_GUID):
            rsdp = struct.unpack(pointer, entry[16:])[0]
            found.append(Rsdp(base + index * entry_size, guid, rsdp))
    return found


def signed32(value):
    return value - (1 << 32) if value >= 1 << 31 else value


def dsdt_address(memory, fadt):
    """The DSDT the FADT names: DSDT, else X_DSDT where the FADT holds it, else 0."""
    length = memory.u32(fadt + 4)
    raw = memory.read(fadt, min(max(length, 36), 148))
    dsdt = struct.unpack("<I", raw[40:44])[0] if length >= 44 else 0
    if dsdt == 0 and length >= 148:
        dsdt = struct.unpack("<Q", raw[140:148])[0]
    return dsdt


class Report:
    """The expected report, and the DSDTs it saves. Each save is marked in
    the lines by None, where the writer prints its line if it fails."""

    def __init__(self):
        self._lines = []
        self.saved = []

    def add(self, *lines):
        self._lines += lines

    def save(self, address):
        self.saved.append(address)
        self._lines.append(None)

    def lines(self, writer_line=None):
        """The lines, with writer_line after each DSDT line that saves (None
        when the writer succeeds and prints nothing)."""
        return [writer_line if line is None else line for line in self._lines
                if line is not None or writer_line is not None]


def report_rsdp(memory, rsdp, report):
    report.add(f"Found table:{str(rsdp.guid).upper()} @[0x{rsdp.entry_address:X}]",
               f"ROOT SYSTEM DESCRIPTION @[0x{rsdp.address:X}]")
    raw = memory.read(rsdp.address, 36)
    revision = raw[15]
    rsdt = struct.unpack("<I", raw[16:20])[0]
    if revision >= 2:
        length, xsdt = struct.unpack("<IQ", raw[20:32])
    else:
        # The 20-byte form has neither field.
        length, xsdt = 20, 0
    report.add(f"Signature [{console_name(raw[0:8])}]",
               f"Revision [{revision}]",
               f"OEMID [{console_name(raw[9:15])}]",
               f"RSDT address= [0x{rsdt:X}], Length=[0x{length:X}]",
               f"XSDT address= [0x{xsdt:X}]")
    if revision >= 2 and memory.reachable(xsdt):
        walk_xsdt(memory, xsdt, report)


def walk_xsdt(memory, xsdt, report):
    header = memory.read(xsdt, 36)
    length = struct.unpack("<I", header[4:8])[0]
    count = 0 if length < 36 else (length - 36) >> 3
    report.add(f"Sign [{console_name(header[0:4])}]",
               f"length [{signed32(length)}]",
               f"Counter [{count}]")
    entries = memory.read(xsdt + 36, count * 8) if count else b""
    for index in range(count):
        table = struct.unpack("<Q", entries[index * 8:index * 8 + 8])[0]
        if not memory.reachable(table):
            report.add(f"{index}: [] @[{table:X}]")
            continue
        signature = memory.read(table, 36)[:4]
        report.add(f"{index}: [{console_name(signature)}] @[{table:X}]")
        if signature == b"FACP":
            dsdt = dsdt_address(memory, table)
            report.add(f"DSDT table @[{dsdt:X}]")
            if memory.reachable(dsdt):
                report.save(dsdt)


def expected_report(memory):
    report = Report()
    for rsdp in acpi_entries(memory):
        report_rsdp(memory, rsdp, report)
    return report


def table_bytes(memory, address):
    """A whole table, as long as its header says."""
    return memory.read(address, memory.u32(address + 4))
