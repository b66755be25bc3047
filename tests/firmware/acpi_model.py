"""What the report must print on a booted guest, worked out from the guest's
memory as QEMU holds it: the system table, the configuration
table and the ACPI tables they lead to, each read only where the firmware's
memory map, as the shell's memmap shows it, lets the application read.
Nothing here comes from the application's own output.
"""

import re
import struct
import uuid

ACPI_10_GUID = uuid.UUID("eb9d2d30-2d88-11d3-9a16-0090273fc14d")
ACPI_20_GUID = uuid.UUID("8868e871-e4f1-11d3-bc22-0080c73c8881")


def console_name(raw):
    """Table bytes as the serial console shows them: up to the first zero, and
    anything above 0x7E as '?'."""
    raw = raw.split(b"\0", 1)[0]
    return "".join(chr(b) if b <= 0x7E else "?" for b in raw)


PAGE_SIZE = 4096
# A PC's first MiB is always there to read, unless a region says it must not
# be read. On AArch64 only memory mapped write-back is read.
ALWAYS_MAPPED_END = {"ia32": 0x100000, "x64": 0x100000, "aa64": 0}
NEEDS_WRITE_BACK = {"ia32": False, "x64": False, "aa64": True}
EFI_MEMORY_WB = 0x8
EFI_MEMORY_RP = 0x2000
# The region types memmap names (as its totals list them), and those whose
# memory the application reads. A type of any other name stops the model:
# it cannot tell whether the name is one the application reads.
MEMORY_TYPES = {"Reserved", "LoaderCode", "LoaderData", "BS_Code", "BS_Data", "RT_Code",
                "RT_Data", "ACPI_Recl", "ACPI_NVS", "MMIO", "MMIO_Port", "PalCode",
                "Unaccepted", "Available", "Persistent"}
READABLE_TYPES = MEMORY_TYPES - {"MMIO", "MMIO_Port", "PalCode", "Unaccepted"}
MEMMAP_LINE = re.compile(
    r"^(\S+) +([0-9A-F]{16})-([0-9A-F]{16}) ([0-9A-F]{16}) ([0-9A-F]{16})\s*$", re.MULTILINE)


class Region:
    """One line of memmap: its type's name, where it starts and where its
    pages end, its attributes, and whether the application reads it."""

    def __init__(self, kind, start, pages, attributes, needs_write_back):
        self.kind = kind
        self.start = start
        self.attributes = attributes
        # Pages that run past the end of memory make a region of no bytes, as
        # the application takes them.
        self.end = start + pages * PAGE_SIZE if start + pages * PAGE_SIZE < 1 << 64 else 0
        self.readable = (kind in READABLE_TYPES and not attributes & EFI_MEMORY_RP
                         and (attributes & EFI_MEMORY_WB or not needs_write_back))

    def holds(self, address):
        return self.start <= address < self.end


def memory_map(guest):
    """The firmware's memory map, region by region in the order memmap lists them."""
    output = guest.run("memmap")
    needs_write_back = NEEDS_WRITE_BACK[guest.firmware.arch]
    regions = []
    for found in MEMMAP_LINE.finditer(output.replace("\r", "")):
        kind = found.group(1)
        start, last, pages, attributes = (int(found.group(n), 16) for n in (2, 3, 4, 5))
        if kind not in MEMORY_TYPES:
            raise RuntimeError(f"memmap shows a region of type {kind}, unknown to the model:\n"
                               f"{found.group()}")
        region = Region(kind, start, pages, attributes, needs_write_back)
        if region.end != last + 1:
            raise RuntimeError(f"memmap's end and pages disagree: {found.group()}")
        regions.append(region)
    if not regions:
        raise RuntimeError(f"memmap showed no regions:\n{output}")
    return regions


class GuestMemory:
    """Reads of guest memory through QEMU's monitor, where the shell's dmem
    over the serial console would take seconds for a table; a range read
    once serves every read inside it. The system table's address and the memory map are read
    once, when first needed."""

    def __init__(self, guest):
        self.guest = guest
        self.pointer_size = guest.firmware.pointer_size
        self.always_mapped_end = ALWAYS_MAPPED_END[guest.firmware.arch]
        self._ranges = {}
        self._regions = None
        self._system_table = None

    @property
    def regions(self):
        if self._regions is None:
            self._regions = memory_map(self.guest)
        return self._regions

    @property
    def system_table(self):
        if self._system_table is None:
            self._system_table = self.guest.system_table()
        return self._system_table

    def read(self, address, length):
        for start, data in self._ranges.items():
            if start <= address and address + length <= start + len(data):
                return data[address - start:address - start + length]
        data = self.guest.physical_memory(address, length)
        self._ranges[address] = data
        return data

    def u32(self, address):
        return struct.unpack("<I", self.read(address, 4))[0]

    def write(self, address, data):
        """Writes data into guest memory with the shell's mm, in the widest
        pieces it takes at each address (it refuses an unaligned one), each
        piece only where it differs. Those bytes are then read again, and
        what they hold now replaces them in every range read before; read()
        gives them as the guest holds them."""
        before = self.read(address, len(data))
        offset = 0
        while offset < len(data):
            width = next(width for width in (8, 4, 2, 1)
                         if (address + offset) % width == 0 and offset + width <= len(data))
            piece = data[offset:offset + width]
            if piece != before[offset:offset + width]:
                value = int.from_bytes(piece, "little")
                output = self.guest.run(f"mm {address + offset:X} {value:X} -w {width} -n")
                if output.strip():
                    raise RuntimeError(f"mm at {address + offset:#x} answered: {output.strip()}")
            offset += width
        now = self.guest.physical_memory(address, len(data))
        for start, old in list(self._ranges.items()):
            first, last = max(start, address), min(start + len(old), address + len(data))
            if first < last:
                self._ranges[start] = (old[:first - start] + now[first - address:last - address]
                                       + old[last - start:])
        self._ranges.setdefault(address, now)

    def region_at(self, address):
        """The first region of the map, of any type, that holds address; None when none does."""
        return next((region for region in self.regions if region.holds(address)), None)

    def unreadable_from(self, address):
        """Where the first region the application never reads begins, from
        address on (address itself when one holds it); None when there is none."""
        return min((max(region.start, address) for region in self.regions
                    if not region.readable and region.end > max(region.start, address)),
                   default=None)

    def covered_end(self, address):
        """How far from address on regions of one readable type hold every
        byte, whatever the order memmap lists them in; address itself when
        no readable region holds it."""
        best = address
        for kind in {region.kind for region in self.regions
                     if region.readable and region.holds(address)}:
            end = address
            while True:
                following = max((region.end for region in self.regions
                                 if region.readable and region.kind == kind and region.holds(end)),
                                default=None)
                if following is None:
                    break
                end = following
            best = max(best, end)
        return best

    def run_end(self, address):
        """Where the readable memory from address on ends: what regions of one
        readable type hold, cut short where a region the application never
        reads begins. address itself when nothing from there can be read."""
        cut = self.unreadable_from(address)
        end = self.covered_end(address)
        return end if cut is None else min(end, cut)

    def readable(self, address, length):
        """Whether the application reads the length bytes at address (length
        0 asks about one byte): never at 0 or past what its pointers hold,
        nor where any of them lie in a region it never reads; else where they
        end in a PC's first MiB, or regions of one readable type hold them."""
        last = address + max(length, 1) - 1
        if address == 0 or last >= 1 << (8 * self.pointer_size):
            return False
        cut = self.unreadable_from(address)
        if cut is not None and cut <= last:
            return False
        return last < self.always_mapped_end or self.covered_end(address) > last


class ConfigurationEntry:
    def __init__(self, entry_address, guid, address):
        self.entry_address = entry_address
        self.guid = guid
        self.address = address


def configuration_entries(memory):
    """Every entry of the configuration table, in table order."""
    size = memory.pointer_size
    pointer = "<I" if size == 4 else "<Q"
    # Where the system table keeps NumberOfTableEntries, ConfigurationTable right behind.
    counts_offset = {4: 0x40, 8: 0x68}[size]
    counts = memory.read(memory.system_table + counts_offset, 2 * size)
    count, base = struct.unpack(pointer[0] + 2 * pointer[1], counts)
    entry_size = 16 + size  # a GUID and a pointer
    table = memory.read(base, count * entry_size)
    found = []
    for index in range(count):
        entry = table[index * entry_size:(index + 1) * entry_size]
        found.append(ConfigurationEntry(base + index * entry_size, uuid.UUID(bytes_le=entry[:16]),
                                        struct.unpack(pointer, entry[16:])[0]))
    return found


def acpi_entries(memory):
    """The configuration-table entries that carry an ACPI GUID, in table order."""
    return [entry for entry in configuration_entries(memory)
            if entry.guid in (ACPI_10_GUID, ACPI_20_GUID)]


def signed32(value):
    return value - (1 << 32) if value >= 1 << 31 else value


def fadt_field(memory, fadt, offset, size):
    """The FADT's field at offset: 0 where the FADT's length does not hold
    it, None where the FADT cannot be read from its start to the field's end."""
    if memory.u32(fadt + 4) < offset + size:
        return 0
    if not memory.readable(fadt, offset + size):
        return None
    return int.from_bytes(memory.read(fadt, offset + size)[offset:], "little")


def dsdt_address(memory, fadt):
    """The DSDT the FADT names: DSDT, else X_DSDT, else 0; None when a field
    it needs cannot be read."""
    dsdt = fadt_field(memory, fadt, 40, 4)
    return fadt_field(memory, fadt, 140, 8) if dsdt == 0 else dsdt


def whole_table(memory, address):
    """Whether the table at address can be read whole: its header, a length
    that covers the header, and every byte of that length."""
    if not memory.readable(address, 36):
        return False
    length = memory.u32(address + 4)
    return length >= 36 and memory.readable(address, length)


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
    if not memory.readable(rsdp.address, 20):
        return
    revision = memory.read(rsdp.address, 20)[15]
    # The 20-byte form of revisions 0 and 1 has no Length and no XSDT.
    size = 36 if revision >= 2 else 20
    if not memory.readable(rsdp.address, size):
        return
    raw = memory.read(rsdp.address, size)
    rsdt = struct.unpack("<I", raw[16:20])[0]
    length, xsdt = struct.unpack("<IQ", raw[20:32]) if revision >= 2 else (20, 0)
    report.add(f"Signature [{console_name(raw[0:8])}]",
               f"Revision [{revision}]",
               f"OEMID [{console_name(raw[9:15])}]",
               f"RSDT address= [0x{rsdt:X}], Length=[0x{length:X}]",
               f"XSDT address= [0x{xsdt:X}]")
    if revision >= 2:
        walk_xsdt(memory, xsdt, report)


def walk_xsdt(memory, xsdt, report):
    if not memory.readable(xsdt, 36):
        return
    header = memory.read(xsdt, 36)
    length = struct.unpack("<I", header[4:8])[0]
    if length > 36 and not memory.readable(xsdt, length):
        return
    count = 0 if length < 36 else (length - 36) >> 3
    report.add(f"Sign [{console_name(header[0:4])}]",
               f"length [{signed32(length)}]",
               f"Counter [{count}]")
    entries = memory.read(xsdt + 36, count * 8) if count else b""
    for index in range(count):
        table = struct.unpack("<Q", entries[index * 8:index * 8 + 8])[0]
        if not memory.readable(table, 36):
            report.add(f"{index}: [] @[{table:X}]")
            continue
        signature = memory.read(table, 36)[:4]
        report.add(f"{index}: [{console_name(signature)}] @[{table:X}]")
        if signature == b"FACP":
            report_dsdt(memory, table, report)


def report_dsdt(memory, fadt, report):
    dsdt = dsdt_address(memory, fadt)
    if dsdt is None:
        return
    report.add(f"DSDT table @[{dsdt:X}]")
    if whole_table(memory, dsdt) and memory.read(dsdt, 36)[:4] == b"DSDT":
        report.save(dsdt)


def expected_report(memory):
    report = Report()
    for rsdp in acpi_entries(memory):
        report_rsdp(memory, rsdp, report)
    return report


def table_bytes(memory, address):
    """A whole table, as long as its header says."""
    return memory.read(address, memory.u32(address + 4))
