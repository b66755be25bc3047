"""What the report must print on a booted guest, worked out from the guest's
memory as the shell's dmem shows it: the system table, the configuration
table and the ACPI tables they lead to. Nothing here comes from the
application's own output.
"""

import struct
import uuid

ACPI_10_GUID = uuid.UUID("eb9d2d30-2d88-11d3-9a16-0090273fc14d")
ACPI_20_GUID = uuid.UUID("8868e871-e4f1-11d3-bc22-0080c73c8881")
CONFIGURATION_ENTRY_SIZE = 20  # a GUID and a 32-bit pointer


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


class Rsdp:
    def __init__(self, entry_address, guid, address):
        self.entry_address = entry_address
        self.guid = guid
        self.address = address


def acpi_entries(memory):
    """The configuration-table entries that carry an ACPI GUID, in table order."""
    system_table = memory.guest.system_table()
    count, base = struct.unpack("<II", memory.read(system_table + 0x40, 8))
    table = memory.read(base, count * CONFIGURATION_ENTRY_SIZE)
    found = []
    for index in range(count):
        entry = table[index * CONFIGURATION_ENTRY_SIZE:(index + 1) * CONFIGURATION_ENTRY_SIZE]
        guid = uuid.UUID(bytes_le=entry[:16])
        if guid in (ACPI_10_GUID, ACPI_20_GUID):
            pointer = struct.unpack("<I", entry[16:])[0]
            found.append(Rsdp(base + index * CONFIGURATION_ENTRY_SIZE, guid, pointer))
    return found


def rsdp_lines(memory, rsdp):
    raw = memory.read(rsdp.address, 36)
    revision = raw[15]
    rsdt = struct.unpack("<I", raw[16:20])[0]
    if revision >= 2:
        length, xsdt = struct.unpack("<IQ", raw[20:32])
    else:
        # The 20-byte form has neither field.
        length, xsdt = 20, 0
    return [
        f"Found table:{str(rsdp.guid).upper()} @[0x{rsdp.entry_address:X}]",
        f"ROOT SYSTEM DESCRIPTION @[0x{rsdp.address:X}]",
        f"Signature [{console_name(raw[0:8])}]",
        f"Revision [{revision}]",
        f"OEMID [{console_name(raw[9:15])}]",
        f"RSDT address= [0x{rsdt:X}], Length=[0x{length:X}]",
        f"XSDT address= [0x{xsdt:X}]",
    ]


def signed32(value):
    return value - (1 << 32) if value >= 1 << 31 else value


def dsdt_address(memory, fadt):
    """The DSDT the FADT names: DSDT, else an X_DSDT below 4 GiB, else 0."""
    length = memory.u32(fadt + 4)
    raw = memory.read(fadt, min(max(length, 36), 148))
    dsdt = struct.unpack("<I", raw[40:44])[0] if length >= 44 else 0
    if dsdt == 0 and length >= 148:
        wide = struct.unpack("<Q", raw[140:148])[0]
        dsdt = wide if wide <= 0xFFFFFFFF else 0
    return dsdt


class Report:
    """The expected report: its lines, and the DSDT addresses it saves, in order."""

    def __init__(self):
        self.lines = []
        self.saved = []


def walk_lines(memory, xsdt, report, writer_line):
    header = memory.read(xsdt, 36)
    length = struct.unpack("<I", header[4:8])[0]
    count = 0 if length < 36 else (length - 36) >> 3
    report.lines += [
        f"Sign [{console_name(header[0:4])}]",
        f"length [{signed32(length)}]",
        f"Counter [{count}]",
    ]
    entries = memory.read(xsdt + 36, count * 8) if count else b""
    for index in range(count):
        table = struct.unpack("<Q", entries[index * 8:index * 8 + 8])[0] & 0xFFFFFFFF
        signature = memory.read(table, 36)[:4]
        report.lines.append(f"{index}: [{console_name(signature)}] @[{table:X}]")
        if signature == b"FACP":
            dsdt = dsdt_address(memory, table)
            report.lines.append(f"DSDT table @[{dsdt:X}]")
            if dsdt:
                report.saved.append(dsdt)
                if writer_line is not None:
                    report.lines.append(writer_line)


def expected_report(memory, writer_line=None):
    """The report, without line ends. writer_line is the line the DSDT writer
    prints after each DSDT line (None when it saves the table)."""
    report = Report()
    for rsdp in acpi_entries(memory):
        report.lines += rsdp_lines(memory, rsdp)
        raw = memory.read(rsdp.address, 36)
        if raw[15] >= 2:
            xsdt = struct.unpack("<Q", raw[24:32])[0] & 0xFFFFFFFF
            walk_lines(memory, xsdt, report, writer_line)
    return report


def table_bytes(memory, address):
    """A whole table, as long as its header says."""
    return memory.read(address, memory.u32(address + 4))
