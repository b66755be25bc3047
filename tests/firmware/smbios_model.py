"""What AcpiCapture must save and print of the rest of what the firmware
hands over, worked out from the guest's memory as QEMU holds it: each SMBIOS
entry point with its structure table as dmidecode --dump-bin writes them,
the flattened device tree, and firmware.txt. Nothing here comes from the
application's own output or files.
"""

import re
import struct
import uuid

import acpi_model
import capture_model
import state_model

SMBIOS_GUID = uuid.UUID("eb9d2d31-2d88-11d3-9a16-0090273fc14d")
SMBIOS3_GUID = uuid.UUID("f2fd1544-9794-4a2c-992e-e5bbcf20e394")
FDT_GUID = uuid.UUID("b1b621d5-f19c-41a5-830b-d9152c69aae0")
# The names firmware.txt gives the configuration-table entries it knows.
KNOWN_ENTRIES = {
    acpi_model.ACPI_10_GUID: "ACPI 1.0",
    acpi_model.ACPI_20_GUID: "ACPI 2.0",
    SMBIOS_GUID: "SMBIOS",
    SMBIOS3_GUID: "SMBIOS3",
    FDT_GUID: "device tree",
    uuid.UUID("dcfa911d-26eb-469f-a220-38b7dc461220"): "memory attributes table",
    uuid.UUID("b122a263-3661-4f68-9929-78f8b0d62180"): "ESRT",
    uuid.UUID("eb66918a-7eef-402a-842e-931d21c38ae9"): "RT properties",
}

# Where a dump-bin file holds the structure table, and what it puts in the
# entry point as the table's address: no entry point is longer.
DUMP_TABLE_OFFSET = 0x20
# The shortest entry points read, as dmidecode reads them: an _SM_ of the
# SMBIOS 2.1 erratum's 0x1E bytes, an _SM3_ of 24; the checksums cover the
# entry point's own bytes, the intermediate one at most up to 0x1F.
SHORTEST_ENTRY_POINT = {"_SM_": 0x1E, "_SM3_": 24}
INTERMEDIATE_END = 0x1F
END_OF_TABLE = 127
FDT_MAGIC = 0xD00DFEED


class EntryPoint:
    """One SMBIOS entry point: what the configuration table gives, and what
    the capture saves of it. data is the entry point as published (its own
    length), table the structure-table bytes saved; each None when not
    saved, and then why says why not."""

    def __init__(self, anchor, address, file):
        self.anchor = anchor
        self.address = address
        self.file = file
        self.data = None
        self.table = None
        self.why = None

    @property
    def smbios3(self):
        return self.anchor == "_SM3_"

    @property
    def version(self):
        major, minor = (7, 8) if self.smbios3 else (6, 7)
        return self.data[major], self.data[minor]

    @property
    def table_address(self):
        return (struct.unpack_from("<Q", self.data, 0x10)[0] if self.smbios3 else
                struct.unpack_from("<I", self.data, 0x18)[0])

    def checksums(self):
        """(label, stored, expected) for each checksum the entry point has:
        the whole one, and _SM_'s intermediate one over 0x10-0x1E."""
        ranges = [("checksum", 5, 0, len(self.data))] if self.smbios3 else [
            ("checksum", 4, 0, len(self.data)),
            ("intermediate checksum", 0x15, 0x10, min(len(self.data), INTERMEDIATE_END))]
        pairs = []
        for label, offset, start, end in ranges:
            stored = self.data[offset]
            pairs.append((label, stored, (stored - sum(self.data[start:end])) & 0xFF))
        return pairs

    def dump_bin(self):
        """The file as dmidecode --dump-bin writes it: the entry point with
        the table's address set to 0x20 and the checksum over that address
        changed by what the address's bytes lose, zeros to 0x20, the table."""
        crafted = bytearray(self.data)
        field, width, checksum = (0x10, 8, 5) if self.smbios3 else (0x18, 4, 0x15)
        old = sum(crafted[field:field + width])
        crafted[field:field + width] = DUMP_TABLE_OFFSET.to_bytes(width, "little")
        crafted[checksum] = (crafted[checksum] + old - DUMP_TABLE_OFFSET) & 0xFF
        return bytes(crafted.ljust(DUMP_TABLE_OFFSET, b"\0")) + self.table

    def line(self, saving=True):
        """AcpiCapture's line for this entry point: a str when saved, else a
        pattern (re.Pattern) of which only the start and the words before the
        reason are fixed. Without saving (no folder), it names no file."""
        start = f"SMBIOS {self.anchor} "
        if self.table is None:
            return re.compile("^" + re.escape(start) + ".*" + re.escape(
                f"@ 0x{self.address:016X}") + ".*, not saved: ")
        major, minor = self.version
        verdicts = "".join(f", {label} 0x{stored:02X} right" if stored == expected else
                           f", {label} 0x{stored:02X} wrong, 0x{expected:02X} expected"
                           for label, stored, expected in self.checksums())
        return (f"{start}{major}.{minor} @ 0x{self.address:016X}, table @ "
                f"0x{self.table_address:016X}, length 0x{len(self.table):X}{verdicts}"
                + (f": {self.file}" if saving else ""))


class DeviceTree:
    """The flattened device tree the configuration table gives: data is its
    totalsize bytes when saved, else None and why says why not."""

    file = "fdt.dtb"

    def __init__(self, address):
        self.address = address
        self.data = None
        self.why = None

    def line(self, saving=True):
        start = f"FDT @ 0x{self.address:016X}"
        if self.data is None:
            return f"{start}, not saved: {self.why}"
        return f"{start}, length 0x{len(self.data):X}" + (f": {self.file}" if saving else "")


def configuration_entries(memory):
    """Every configuration-table entry, in table order: (GUID, address)."""
    return [(entry.guid, entry.address) for entry in acpi_model.configuration_entries(memory)]


def readable_prefix(memory, address, length):
    """How many of the length bytes at address the application reads from
    the start on."""
    low, high = 0, length
    while low < high:
        middle = (low + high + 1) // 2
        if memory.readable(address, middle):
            low = middle
        else:
            high = middle - 1
    return low


def structures(table):
    """The structures of a structure table up to its type-127 one: (type,
    formatted area, strings, offset of the byte after it) each. A string not
    ended within the table is left out, and the table ends there."""
    found = []
    offset = 0
    while offset + 4 <= len(table):
        kind, length = table[offset], table[offset + 1]
        if length < 4 or offset + length > len(table):
            break
        strings = []
        at = offset + length
        while True:
            end = table.find(b"\0", at)
            if end in (-1, at):
                break
            strings.append(table[at:end])
            at = end + 1
        if end == -1:
            found.append((kind, table[offset:offset + length], strings, None))
            break
        # An empty string ends the strings; a structure without any has two zeros.
        following = at + (1 if strings else 2)
        found.append((kind, table[offset:offset + length], strings, following))
        if kind == END_OF_TABLE or following > len(table):
            break
        offset = following
    return found


def read_entry_point(memory, entry):
    """Reads the entry point and its table where the application reads them."""
    minimum = SHORTEST_ENTRY_POINT[entry.anchor]
    if not memory.readable(entry.address, minimum):
        entry.why = "entry point unreadable"
        return
    start = memory.read(entry.address, minimum)
    length = start[6 if entry.smbios3 else 5]
    if (not start.startswith(entry.anchor.encode("ascii")) or length < minimum
            or length > DUMP_TABLE_OFFSET):
        entry.why = "bad anchor or length"
        return
    if not memory.readable(entry.address, length):
        entry.why = "entry point unreadable"
        return
    entry.data = memory.read(entry.address, length)
    address = entry.table_address
    size = struct.unpack_from("<I" if entry.smbios3 else "<H", entry.data,
                              0x0C if entry.smbios3 else 0x16)[0]
    if memory.readable(address, size):
        entry.table = memory.read(address, size)
        return
    if entry.smbios3:
        prefix = readable_prefix(memory, address, size)
        ending = [end for kind, _, _, end in structures(memory.read(address, prefix))
                  if kind == END_OF_TABLE and end is not None and end <= prefix]
        if ending:
            entry.table = memory.read(address, ending[0])
            return
    entry.data = None
    entry.why = "table unreadable"


def read_device_tree(memory, tree):
    if not memory.readable(tree.address, 8):
        tree.why = "header unreadable"
        return
    magic, size = struct.unpack(">II", memory.read(tree.address, 8))
    if magic != FDT_MAGIC:
        tree.why = "bad magic"
    elif not memory.readable(tree.address, size):
        tree.why = "runs into unreadable memory"
    else:
        tree.data = memory.read(tree.address, size)


class Handover:
    """Everything besides ACPI the capture saves from one boot's guest
    memory: the entry points in the order AcpiCapture takes them (_SM_,
    then _SM3_), the device tree or None, and firmware.txt's lines, (name,
    value) each; machine is the guest's Firmware, arguments what the boot
    added to QEMU's command line."""

    def __init__(self, memory):
        self.machine = memory.guest.firmware
        self.arguments = " ".join(memory.guest.extra_args)
        self.entries = configuration_entries(memory)
        by_guid = dict(reversed(self.entries))
        self.entry_points = []
        for guid, anchor, file in ((SMBIOS_GUID, "_SM_", "smbios.bin"),
                                   (SMBIOS3_GUID, "_SM3_", "smbios3.bin")):
            if guid in by_guid:
                entry = EntryPoint(anchor, by_guid[guid], file)
                read_entry_point(memory, entry)
                self.entry_points.append(entry)
        self.device_tree = None
        if FDT_GUID in by_guid:
            self.device_tree = DeviceTree(by_guid[FDT_GUID])
            read_device_tree(memory, self.device_tree)
        saved = [entry for entry in self.entry_points if entry.table is not None]
        # The values come from the _SM3_ table when it was saved.
        self.smbios_file = saved[-1].file if saved else None
        self.shown = shown_values(*self.smbios())
        self.firmware = firmware_facts(memory, self)

    def saved(self):
        """The saved entry points and device tree."""
        return ([entry for entry in self.entry_points if entry.table is not None]
                + [self.device_tree] * (self.device_tree is not None
                                        and self.device_tree.data is not None))

    def files(self):
        """The files besides firmware.txt: name to bytes."""
        return {item.file: item.dump_bin() if isinstance(item, EntryPoint) else item.data
                for item in self.saved()}

    def lines(self, saving=True):
        return ([entry.line(saving) for entry in self.entry_points]
                + ([self.device_tree.line(saving)] if self.device_tree else []))

    def smbios(self):
        """The structure table firmware.txt takes its values from, and the
        entry point's version: _SM3_'s when saved, else _SM_'s; None when
        neither is."""
        saved = [entry for entry in self.entry_points if entry.table is not None]
        return (saved[-1].table, saved[-1].version) if saved else (None, None)

    def text_pattern(self):
        """firmware.txt as a pattern: every byte fixed but the time's."""
        lines = [re.escape(f"{name}: {value}") if value is not None else
                 re.escape(f"{name}: ") + r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d|unknown)"
                 for name, value in self.firmware]
        return re.compile("".join(line + "\n" for line in lines) + r"\Z")


def printable(raw):
    return "".join(chr(byte) if 0x20 <= byte <= 0x7E else "." for byte in raw)


# The shortest structure of each type dmidecode shows these values of, and
# the UUID's: it shows nothing of a shorter one.
SHORTEST_STRUCTURE = {0: 0x12, 1: 0x08}
SHORTEST_UUID = 0x19
# What dmidecode shows for a string number of 0 and for one past the
# structure's strings, and for a UUID of all zeros and of all ones.
NOT_SPECIFIED = "Not Specified"
BAD_INDEX = "<BAD INDEX>"
UUID_WORDS = {bytes(16): "Not Settable", b"\xff" * 16: "Not Present"}
# The versions dmidecode reads as others, for the UUID's byte order.
VERSION_FIXUP = {(2, 31): (2, 3), (2, 33): (2, 3), (2, 51): (2, 6)}


def shown_structure(structure, shortest):
    """Whether dmidecode shows the structure's values: it is there, its
    strings end within the table, and it is long enough."""
    return (structure is not None and structure[3] is not None
            and len(structure[1]) >= shortest)


def string_field(structure, field):
    """The string a structure's formatted area names at offset field, as
    dmidecode shows it; None where it shows none."""
    if structure is None or not shown_structure(structure, SHORTEST_STRUCTURE[structure[0]]):
        return None
    _, formatted, strings, _ = structure
    index = formatted[field]
    if index == 0:
        return NOT_SPECIFIED
    if index > len(strings):
        return BAD_INDEX
    return printable(strings[index - 1])


def system_uuid(structure, version):
    """The type-1 UUID as dmidecode shows it: from SMBIOS 2.6 on, its first
    three fields are little-endian; None where it shows none."""
    if not shown_structure(structure, SHORTEST_UUID):
        return None
    raw = bytes(structure[1][8:0x18])
    if raw in UUID_WORDS:
        return UUID_WORDS[raw]
    version = VERSION_FIXUP.get(version, version)
    return str(uuid.UUID(bytes_le=raw) if version >= (2, 6) else uuid.UUID(bytes=raw))


def in_file(value, file):
    """firmware.txt's stand-in for a value that identifies the machine: the
    file that holds it, or dmidecode's word where there is none."""
    if value is None:
        return "unknown"
    return value if value in (NOT_SPECIFIED, BAD_INDEX, *UUID_WORDS.values()) else f"in {file}"


def char16_text(memory, address, chunk=128):
    """A NUL-ended CHAR16 string in guest memory, what is not printable
    ASCII as '?'; read a chunk at a time, each a round trip to QEMU's
    monitor."""
    text = []
    while True:
        data = memory.read(address + 2 * len(text), chunk)
        for (unit,) in struct.iter_unpack("<H", data):
            if unit == 0:
                return "".join(text)
            text.append(chr(unit) if 0x20 <= unit <= 0x7E else "?")


# firmware.txt's names of what dmidecode shows, in its order.
SHOWN_NAMES = ("BIOS vendor", "BIOS version", "BIOS release date", "System manufacturer",
               "System product name", "System version", "System serial number", "System UUID")


def shown_values(table, version):
    """What dmidecode shows of the first BIOS and system structures of the
    table, by firmware.txt's names; None where it shows nothing."""
    found = {}
    for kind, formatted, strings, end in structures(table or b""):
        found.setdefault(kind, (kind, formatted, strings, end))
    bios, system = found.get(0), found.get(1)
    values = [string_field(bios, 4), string_field(bios, 5), string_field(bios, 8),
              string_field(system, 4), string_field(system, 5), string_field(system, 6),
              string_field(system, 7), system_uuid(system, version)]
    return dict(zip(SHOWN_NAMES, values))


def firmware_facts(memory, handover):
    """firmware.txt's lines, (name, value) each, the value None for the
    capture time."""
    size = memory.pointer_size
    system_table = memory.system_table
    revision = memory.u32(system_table + 8)
    vendor_pointer = int.from_bytes(memory.read(system_table + 24, size), "little")
    firmware_revision = memory.u32(system_table + 24 + size)
    shown = handover.shown
    known = {name: "unknown" if value is None else value for name, value in shown.items()}
    lines = [
        ("Firmware vendor", char16_text(memory, vendor_pointer)),
        ("Firmware revision", f"0x{firmware_revision:08X}"),
        ("UEFI revision", f"{revision >> 16}.{revision & 0xFFFF:02d}"),
        ("Capture time", None),
        *((name, known[name]) for name in SHOWN_NAMES[:6]),
        ("System serial number", in_file(shown["System serial number"], handover.smbios_file)),
        ("System UUID", in_file(shown["System UUID"], handover.smbios_file)),
    ]
    for guid, address in handover.entries:
        name = KNOWN_ENTRIES.get(guid)
        lines.append(("Configuration table",
                      f"{guid} @ 0x{address:016X}" + (f" {name}" if name else "")))
    return lines


def fact(handover, name):
    """The first value firmware.txt gives for name."""
    return next(value for key, value in handover.firmware if key == name)


class Capture(list):
    """capture_model's tables of one run, with the run's Handover and the
    parts of state_model."""

    def __init__(self, tables, handover):
        super().__init__(tables)
        self.handover = handover
        self.state = []

    def other_lines(self, saving=True):
        """The console lines that follow the ACPI tables' lines."""
        return self.handover.lines(saving) + [line for part in self.state
                                              for line in part.lines(saving)]


def captured(memory):
    """Everything a run of AcpiCapture is to save from guest memory."""
    capture = Capture(capture_model.captured_tables(memory), Handover(memory))
    capture.state = state_model.collect(memory, capture)
    # The parts' lines in firmware.txt come before the configuration table's.
    facts = capture.handover.firmware
    first_entry = next((index for index, (name, _) in enumerate(facts)
                        if name == "Configuration table"), len(facts))
    facts[first_entry:first_entry] = [line for part in capture.state
                                      for line in part.firmware_lines()]
    return capture
