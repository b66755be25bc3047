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
    """Reads of guest memory through dmem, each range read once."""

    def __init__(self, guest):
        self.guest = guest
        self._cache = {}

    def read(self, address, length):
        key = (address, length)
        if key not in self._cache:
            self._cache[key] = self.guest.dmem(address, length)
        return self._cache[key]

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


def expected_report(memory):
    """The report's lines, without line ends."""
    lines = []
    for rsdp in acpi_entries(memory):
        lines += rsdp_lines(memory, rsdp)
    return lines
