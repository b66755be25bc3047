"""What AcpiCapture saves of the memory map and the boot entries, worked
out from the guest while it runs: memmap.txt against the shell's memmap in
the same boot, memattr.txt against the memory attributes table in guest
memory, boot.txt against the variables the shell's dmpstore shows, each
path as its bcfg boot dump -v renders it. Nothing here comes from the
application's own output or files.

Each line of memmap.txt and memattr.txt is spelled out here in the form
Debian 12's Linux 6.1 prints with efi=debug (the host tests hold what that
kernel printed); boot.txt in the form of efibootmgr -v.
"""

import re
import struct
import uuid
import weakref

from checks import check

MASK64 = (1 << 64) - 1
PAGE_SHIFT = 12
# The kernel's names of the types it knows; a later type is "type=N".
KERNEL_TYPES = ["Reserved", "Loader Code", "Loader Data", "Boot Code", "Boot Data",
                "Runtime Code", "Runtime Data", "Conventional", "Unusable", "ACPI Reclaim",
                "ACPI Mem NVS", "MMIO", "MMIO Port", "PAL Code", "Persistent"]
# Its columns, each with the attribute bit it shows.
COLUMNS = [("RUN", 63), ("HP", 20), ("MR", 16), ("CC", 19), ("SP", 18), ("NV", 15), ("XP", 14),
           ("RP", 13), ("WP", 12), ("RO", 17), ("UCE", 4), ("WB", 3), ("WT", 2), ("WC", 1),
           ("UC", 0)]
COLUMN_MASK = sum(1 << bit for _, bit in COLUMNS)
# It forms the bracketed part in 64 bytes.
BRACKET_LIMIT = 63
FORM = ("; each line as Linux 6.1 (Debian 12's kernel) prints it with efi=debug, columns "
        + " ".join(name for name, _ in COLUMNS))
# The shell's memmap names, by memory type.
SHELL_TYPES = {"Reserved": 0, "LoaderCode": 1, "LoaderData": 2, "BS_Code": 3, "BS_Data": 4,
               "RT_Code": 5, "RT_Data": 6, "Available": 7, "ACPI_Recl": 9, "ACPI_NVS": 10,
               "MMIO": 11, "MMIO_Port": 12, "PalCode": 13, "Persistent": 14, "Unaccepted": 15}
# The regions nothing changes between the shell's memmap and the capture's
# own map: those the firmware keeps for the operating system, and devices.
STABLE_TYPES = {"Reserved", "RT_Code", "RT_Data", "ACPI_Recl", "ACPI_NVS", "MMIO", "MMIO_Port",
                "PalCode", "Persistent"}
MEMORY_ATTRIBUTES_GUID = uuid.UUID("dcfa911d-26eb-469f-a220-38b7dc461220")
DESCRIPTOR_SIZE = 40
MAP_FILE = "memmap.txt"
ATTRIBUTES_FILE = "memattr.txt"
KERNEL_LINE = re.compile(r"^mem(\d{2,}): \[(?:.{12}|type=\d+)(?:\|.*) range=\[0x[0-9a-f]{16}-"
                         r"0x[0-9a-f]{16}\] \(\d+MB\)$")


def kernel_line(index, kind, start, pages, attributes):
    """A descriptor's line as the kernel's printf formats give it."""
    name = f"{KERNEL_TYPES[kind]:<12}" if kind < len(KERNEL_TYPES) else f"type={kind}"
    if attributes & ~COLUMN_MASK:
        columns = f"|attr=0x{attributes:016x}]"
    else:
        columns = "".join("|" + (column if attributes >> bit & 1 else " " * len(column))
                          for column, bit in COLUMNS) + "]"
    size = (pages << PAGE_SHIFT) & MASK64
    return (f"mem{index:02d}: {('[' + name + columns)[:BRACKET_LIMIT]} range=[0x{start:016x}-"
            f"0x{(start + size - 1) & MASK64:016x}] ({size >> 20}MB)")


class MemoryMap:
    """memmap.txt and memattr.txt, and their lines."""

    def __init__(self, memory, capture):
        self.regions = memory.regions
        self.table = None  # memattr.txt's bytes when saved
        entries = [address for guid, address in capture.handover.entries
                   if guid == MEMORY_ATTRIBUTES_GUID]
        self.address = entries[0] if entries else None
        if self.address is None:
            self.line = "Memory attributes table, not saved: the firmware publishes none"
            self.fact = "none"
            return
        self.line = f"Memory attributes table @ 0x{self.address:016X}, "
        self.fact = "unreadable"
        if not memory.readable(self.address, 16):
            self.line += "not saved: header unreadable"
            return
        version, count, size, flags = struct.unpack("<4I", memory.read(self.address, 16))
        facts = f"version {version}, {count} descriptors of {size} bytes"
        self.line += facts
        if size < DESCRIPTOR_SIZE:
            self.line += ", not saved: descriptors too short"
            return
        if not memory.readable(self.address, 16 + count * size):
            self.line += ", not saved: runs into unreadable memory"
            return
        data = memory.read(self.address + 16, count * size)
        lines = [f"Memory attributes table: {facts}, flags 0x{flags:X}{FORM}"]
        for index in range(count):
            kind, start, _, pages, attributes = struct.unpack_from("<IxxxxQQQQ", data, index * size)
            lines.append(kernel_line(index, kind, start, pages, attributes))
        self.table = "".join(line + "\n" for line in lines).encode("ascii")
        self.fact = facts

    def lines(self, saving):
        return [re.compile(r"^Memory map, \d+ descriptors of \d+ bytes, version \d+"
                           + (re.escape(": " + MAP_FILE) if saving else "") + "$"),
                self.line + (f": {ATTRIBUTES_FILE}" if saving and self.table else "")]

    def firmware_lines(self):
        return [("Memory map", re.compile(r"\d+ descriptors of \d+ bytes, version \d+")),
                ("Memory attributes table", self.fact)]

    def check_files(self, files, where):
        check(MAP_FILE in files, f"{where} holds no {MAP_FILE}")
        text = files[MAP_FILE].decode("ascii")
        first, *lines = text.split("\n")
        check(lines and lines.pop() == "", f"{where}\\{MAP_FILE} does not end with a line end")
        shape = re.match(r"^Memory map: (\d+) descriptors of (\d+) bytes, version (\d+)"
                         + re.escape(FORM) + "$", first)
        check(shape and int(shape.group(1)) == len(lines),
              f"{where}\\{MAP_FILE} begins {first!r} before {len(lines)} lines")
        for index, line in enumerate(lines):
            found = KERNEL_LINE.match(line)
            check(found and int(found.group(1)) == index,
                  f"{where}\\{MAP_FILE}: line {index + 1} is {line!r}")
        # The line of each region the capture's map shares with the shell's,
        # whatever number it has there.
        bodies = {line.split(": ", 1)[1] for line in lines}
        for region in self.regions:
            if region.kind not in STABLE_TYPES:
                continue
            pages = (region.end - region.start) >> PAGE_SHIFT
            body = kernel_line(0, SHELL_TYPES[region.kind], region.start, pages,
                               region.attributes).split(": ", 1)[1]
            check(body in bodies, f"{where}\\{MAP_FILE} has no line {body!r} for the shell's"
                                  f" {region.kind} region at 0x{region.start:X}")
        if self.table is None:
            check(ATTRIBUTES_FILE not in files, f"{where} holds a {ATTRIBUTES_FILE}")
        else:
            check(files.get(ATTRIBUTES_FILE) == self.table,
                  f"{where}\\{ATTRIBUTES_FILE} differs from the table in guest memory:\n"
                  f"{files.get(ATTRIBUTES_FILE, b'')[:400]!r}\nexpected\n{self.table[:400]!r}")
        return {name: data for name, data in files.items()
                if name not in (MAP_FILE, ATTRIBUTES_FILE)}


DUMP_HEADER = re.compile(r"^Variable \S+ '(?:EFIGlobalVariable|[0-9A-Fa-f-]{36}):(\S+)' "
                         r"DataSize = 0x([0-9A-F]+)")
DUMP_ROW = re.compile(r"^\s+[0-9A-F]{8}: (.{48})")
OPTION_NAME = re.compile(r"^Boot([0-9A-F]{4})$")
BCFG_OPTION = re.compile(r"^Option: [0-9A-F]+\. Variable: (Boot[0-9A-F]{4})\s*$")
BOOT_FILE = "boot.txt"
SETTINGS = ("BootNext", "BootCurrent", "Timeout")
LOAD_OPTION_ACTIVE = 0x1


def dumped_variables(output):
    """The global variables the shell's dmpstore shows: name to bytes."""
    found = {}
    name = None
    for line in output.replace("\r", "").split("\n"):
        header = DUMP_HEADER.match(line)
        if header:
            name = header.group(1) if "'EFIGlobalVariable:" in line else None
            if name is not None:
                found[name] = b""
            continue
        row = DUMP_ROW.match(line)
        if row and name is not None:
            found[name] += bytes(int(pair, 16) for pair in re.findall(r"[0-9A-F]{2}", row.group(1)))
        else:
            name = None
    return found


def bcfg_paths(output):
    """Each option bcfg boot dump -v lists: its description and device path."""
    options = {}
    name = None
    for line in output.replace("\r", "").split("\n"):
        option = BCFG_OPTION.match(line)
        if option:
            name = option.group(1)
            options[name] = {}
        elif name and line.startswith("  Desc    - "):
            options[name]["description"] = line[len("  Desc    - "):]
        elif name and line.startswith("  DevPath - "):
            options[name]["path"] = line[len("  DevPath - "):]
    return options


def text_of(units):
    """A description as boot.txt writes it: UTF-8, control characters and
    surrogate halves as '?'."""
    return "".join(chr(unit) if 0x20 <= unit < 0x7F or unit >= 0xA0 and not 0xD800 <= unit < 0xE000
                   else "?" for unit in units)


def option_line(number, data, paths):
    """An option's line of boot.txt, the path as the shell renders it."""
    attributes, paths_length = struct.unpack_from("<IH", data)
    units = []
    at = 6
    while True:
        (unit,) = struct.unpack_from("<H", data, at)
        at += 2
        if unit == 0:
            break
        units.append(unit)
    optional = data[at + paths_length:]
    name = f"Boot{number:04X}"
    check(name in paths and "path" in paths[name], f"bcfg boot dump -v lists no path of {name}")
    description = text_of(units)
    if all(unit < 0x7F for unit in units):
        check(paths[name].get("description") == description,
              f"bcfg shows {name}'s description as {paths[name].get('description')!r},"
              f" dmpstore as {description!r}")
    return (f"{name}{'*' if attributes & LOAD_OPTION_ACTIVE else ' '} {description}\t"
            f"{paths[name]['path']}"
            + "".join(chr(byte) if 0x20 <= byte <= 0x7E else "." for byte in optional))


# What the shell shows of the boot variables, by guest: nothing in a boot
# writes them, and a boot that captures again and again asks once.
SHELL_VIEWS = weakref.WeakKeyDictionary()


def shell_view(machine):
    """The boot variables, name to bytes, and bcfg's options."""
    if machine not in SHELL_VIEWS:
        variables = dumped_variables(machine.run("dmpstore Boot*"))
        variables.update(dumped_variables(machine.run("dmpstore Timeout")))
        SHELL_VIEWS[machine] = variables, bcfg_paths(machine.run("bcfg boot dump -v"))
    return SHELL_VIEWS[machine]


class BootEntries:
    """boot.txt and its lines, from the variables as the shell shows them."""

    def __init__(self, memory, _capture):
        variables, paths = shell_view(memory.guest)
        options = {int(found.group(1), 16): data for name, data in variables.items()
                   if (found := OPTION_NAME.match(name))}
        lines = []
        for setting in SETTINGS:
            data = variables.get(setting)
            if data is not None and len(data) == 2:
                (value,) = struct.unpack("<H", data)
                lines.append(f"{setting}: " + (f"{value} seconds" if setting == "Timeout"
                                               else f"{value:04X}"))
        order = variables.get("BootOrder")
        if order is None:
            lines.append("No BootOrder is set; firmware will attempt recovery")
        else:
            lines.append("BootOrder: " + ",".join(
                f"{value:04X}" for (value,) in struct.iter_unpack("<H", order[:len(order) // 2 * 2])))
        lines += [option_line(number, options[number], paths) for number in sorted(options)]
        anything = options or order is not None or any(name in variables for name in SETTINGS)
        self.text = "".join(line + "\n" for line in lines).encode("utf-8") if anything else None
        current = variables.get("BootCurrent")
        self.facts = (f"{len(options)} Boot#### variables, "
                      + (f"BootOrder of {len(order) // 2}" if order is not None else "no BootOrder")
                      + (f", BootCurrent {struct.unpack('<H', current)[0]:04X}"
                         if current is not None and len(current) == 2 else ", no BootCurrent"))

    def lines(self, saving):
        ending = ((f": {BOOT_FILE}" if saving else "") if self.text is not None
                  else ", not saved: no boot variables")
        return [f"Boot entries, {self.facts}{ending}"]

    def firmware_lines(self):
        return [("Boot entries", self.facts)]

    def check_files(self, files, where):
        if self.text is None:
            check(BOOT_FILE not in files, f"{where} holds a {BOOT_FILE}, with no boot variables")
        else:
            check(files.get(BOOT_FILE) == self.text,
                  f"{where}\\{BOOT_FILE} differs from the shell's dmpstore and bcfg:\n"
                  f"{files.get(BOOT_FILE, b'').decode('utf-8', 'replace')}\nexpected\n"
                  f"{self.text.decode('utf-8')}")
        return {name: data for name, data in files.items() if name != BOOT_FILE}
