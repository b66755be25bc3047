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
  - rsdt: the revision-2 root pointer turned into a revision-0 one;
  - published-FAULT: as published, on a volume that fails as FAULT_RECORDS
    says, or on a machine whose map or pool does.

    make_seeds.py --own FOLDER

writes the seeds that need no firmware, as FOLDER/own-NAME.bin: SMBIOS
tables behind entry points of the versions firmware states (2.1 with the
length 0x1E some of it gives, 2.6, 2.31, 3.0 and 3.3, and both entry points
at once), a device tree that dtc compiles, and the machine's own answers: a
vendor, revisions and a clock, a descriptor size that is no multiple of 8,
a map that grows, earlier folders and a write that fails. run_fuzz.py
writes them before it starts the targets.
"""
import re
import struct
import subprocess
import sys

BLOCK, ENTRY, REGION, LINK, CHECKSUM, VOLUME, HIGH_BLOCK, MACHINE, VARIABLE, TPM = range(10)
IN_BLOCK = 1
ACPI10, ACPI20, SMBIOS, SMBIOS3, DEVICE_TREE, MEMORY_ATTRIBUTES = range(6)
# MACHINE settings and VOLUME faults, as tests/fuzz/FuzzFirmware.h numbers them.
FIRMWARE_REVISION, UEFI_REVISION, DESCRIPTOR_SIZE, MAP_FAILS, MAP_CLAIMS_SUCCESS, MAP_GROWS, \
    POOL_FAILS, VENDOR, CLOCK, VARIABLE_FAILS, NAMES_FAIL, NAMES_IN_A_CIRCLE, NO_VARIABLE_SERVICE, \
    VARIABLE_SIZE_LIE, PATH_TO_TEXT = range(15)
# VARIABLE names (FUZZ_VARIABLE_NAMES, then Boot####), vendors and forms; TPM settings.
SECURE_BOOT, SETUP_MODE, AUDIT_MODE, DEPLOYED_MODE, PK, KEK, DB, DBX, DBT, DBR, BOOT_ORDER, \
    BOOT_CURRENT, BOOT_NEXT, TIMEOUT = range(14)
BOOT_OPTION = 19
OWN_VENDOR = 0
RAW, SIGNATURE_LISTS, LOAD_OPTION = range(3)
TPM_NULL_INTERFACE, TPM_LOG, TPM_BUILT_LOG, TPM_LOG_FAILS, TPM_BANKS_FAIL, TPM_ACTIVE_BANKS, \
    TPM_BANK, TPM_PCRS_PER_ANSWER, TPM_PROPERTY, TPM_FAILS_AT, TPM_REWRITE = range(11)
X509, SHA1_LIST, SHA256_LIST = range(3)
OLD_FOLDERS, OLD_DSDT, FAILS_AT, NO_HANDLE_AT = 0, 5, 10, 20
OPEN_VOLUME_OPERATION, OPEN_OPERATION, CLOSE_OPERATION, DELETE_OPERATION, WRITE_OPERATION, \
    FLUSH_OPERATION, GET_INFO_OPERATION, SET_INFO_OPERATION = range(8)
# Indices into FUZZ_FAULT_STATUSES: two errors, and a warning.
DEVICE_ERROR, VOLUME_FULL, WARN_WRITE_FAILURE = 0, 1, 9
DEFAULT_DESCRIPTOR_SIZE = 48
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
    def __init__(self, tables, low_roots=False, demote_rsdp=False, twice=False):
        self.tables = tables
        self.low_roots = low_roots
        self.demote_rsdp = demote_rsdp
        # Each root pointer published under two entries: a report then
        # walks its XSDT, and saves its DSDT, twice.
        self.twice = twice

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
                out += (bytes([ENTRY, guid]) + pointer(block, offset)) * (2 if self.twice else 1)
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


def fault_records():
    """Faults to add to the tables as published, by name: a volume call that
    fails or warns at a call a capture or a report makes, and a map or pool
    that fails."""
    def fails(operation, call, status=DEVICE_ERROR):
        return volume(FAILS_AT + operation, status << 8 | call)
    return {
        "open-volume-fails": fails(OPEN_VOLUME_OPERATION, 0),
        "folder-fails": fails(OPEN_OPERATION, 1),
        "file-fails": fails(OPEN_OPERATION, 6),
        "no-handle": volume(NO_HANDLE_AT, 6),
        "write-fails": fails(WRITE_OPERATION, 2),
        "write-warns": fails(WRITE_OPERATION, 1, WARN_WRITE_FAILURE),
        "flush-fails": fails(FLUSH_OPERATION, 3),
        "delete-fails": fails(WRITE_OPERATION, 0) + fails(DELETE_OPERATION, 0),
        "two-failures": fails(WRITE_OPERATION, 1) + fails(FLUSH_OPERATION, 2, VOLUME_FULL),
        "old-dsdt": volume(OLD_DSDT, 0x3000) + fails(SET_INFO_OPERATION, 0),
        "get-info-fails": fails(GET_INFO_OPERATION, 0),
        "map-fails": machine(MAP_FAILS, 1 << 8 | 1),
        "map-keeps-growing": machine(MAP_GROWS, 12),
        "map-allocation-fails": machine(POOL_FAILS, 0),
        "list-allocation-fails": machine(POOL_FAILS, 1),
        "odd-descriptors": machine(DESCRIPTOR_SIZE, (44 - DEFAULT_DESCRIPTOR_SIZE) % 4097),
    }


def write_seeds(dump, prefix, limit=16384):
    """Writes the seeds of the acpidump.txt at dump as PREFIX-NAME.bin; returns
    a line on each."""
    tables = [table for table in read_dump(dump) if len(table[2]) <= limit]
    seeds = {"published": Seed(tables), "low": Seed(tables, low_roots=True),
             "rsdt": Seed(tables, demote_rsdp=True)}
    published = seeds["published"].build()
    lines = []
    for name, records in fault_records().items():
        with open(f"{prefix}-published-{name}.bin", "wb") as out:
            out.write(published + records)
    # Two saves of the DSDT, the first of them failing.
    with open(f"{prefix}-published-twice-first-fails.bin", "wb") as out:
        out.write(Seed(tables, twice=True).build() + volume(FAILS_AT + WRITE_OPERATION, 0))
    for name, seed in seeds.items():
        data = seed.build()
        with open(f"{prefix}-{name}.bin", "wb") as out:
            out.write(data)
        lines.append(f"{prefix}-{name}.bin: {len(data)} bytes, {len(tables)} tables")
    return lines


def smbios_structure(kind, handle, formatted, strings):
    """A structure: its header, its formatted area, its strings each ended by
    a zero, and the zero that ends them (two zeros when there are none)."""
    body = bytes([kind, 4 + len(formatted)]) + struct.pack("<H", handle) + bytes(formatted)
    text = b"".join(string.encode("ascii") + b"\0" for string in strings)
    return body + (text if strings else b"\0") + b"\0"


# A UUID as a type-1 structure holds it.
UUID = bytes.fromhex("67452301ab89efcd0123456789abcdef")


def smbios_table(major, minor, uuid=UUID):
    """BIOS and system records as firmware of that version lays them out,
    and the end-of-table structure."""
    bios = [1, 2, 0, 0, 0xE8, 3, 0xFF] + [0] * 11 + ([0, 0] if (major, minor) >= (2, 4) else [])
    system = [1, 2, 3, 4] + list(uuid) + [6] + ([5, 6] if (major, minor) >= (2, 4) else [])
    return (smbios_structure(0, 0, bios, ["Fuzz Firmware Inc.", f"{major}.{minor}-fuzz", "12/24/2026"])
            + smbios_structure(1, 1, system, ["Fuzz Machines", "Model F", "v1", "SERIAL-1", "SKU", "Family"][
                :6 if (major, minor) >= (2, 4) else 4])
            + smbios_structure(127, 2, [], []))


def block(content, place=AT_PAGE_END | ACPI_RECLAIM_REGION):
    return bytes([BLOCK, place]) + struct.pack("<HH", len(content), len(content)) + content


def link(block_index, offset, width, target):
    return (bytes([LINK, block_index]) + struct.pack("<H", offset) + bytes([1 if width == 8 else 0])
            + pointer(target, 0))


def checksum(block_index, start, length, at):
    return bytes([CHECKSUM, block_index]) + struct.pack("<HH", start, length) + bytes([at])


def smbios_records(first_block, major, minor, entry_length=None, uuid=UUID):
    """The table and its entry point as blocks first_block and first_block + 1,
    the entry that publishes it, the link from it to the table and its
    checksums made right."""
    table = smbios_table(major, minor, uuid)
    sm3 = major >= 3
    if sm3:
        entry = bytearray(24)
        entry[0:5] = b"_SM3_"
        entry[6:11] = bytes([24, major, minor, 0, 1])
        entry[0x0C:0x10] = struct.pack("<I", len(table))
    else:
        entry = bytearray(max(0x1F, entry_length or 0))
        entry[0:4] = b"_SM_"
        entry[5:11] = bytes([entry_length or 0x1F, major, minor, 0x40, 0, 0])
        entry[0x10:0x15] = b"_DMI_"
        entry[0x16:0x18] = struct.pack("<H", len(table))
        entry[0x1C:0x1F] = bytes([3, 0, (major << 4 | minor) & 0xFF])
    out = block(table) + block(bytes(entry))
    out += bytes([ENTRY, SMBIOS3 if sm3 else SMBIOS]) + pointer(first_block + 1, 0)
    out += link(first_block + 1, 0x10 if sm3 else 0x18, 8 if sm3 else 4, first_block)
    if sm3:
        out += checksum(first_block + 1, 0, 24, 5)
    else:
        out += checksum(first_block + 1, 0x10, 15, 5) + checksum(first_block + 1, 0, entry[5], 4)
    return out


DEVICE_TREE_SOURCE = """/dts-v1/;
/ {
	model = "fuzz";
	compatible = "acpireport,fuzz";
	#address-cells = <2>;
	#size-cells = <2>;
	chosen { bootargs = "console=ttyAMA0"; };
	memory@40000000 { device_type = "memory"; reg = <0x0 0x40000000 0x0 0x8000000>; };
};
"""


def device_tree_records(block_index, total_size=None):
    """The tree dtc compiles, published; total_size in place of its own."""
    tree = bytearray(subprocess.run(["dtc", "-I", "dts", "-O", "dtb"], input=DEVICE_TREE_SOURCE.encode(),
                                    stdout=subprocess.PIPE, check=True).stdout)
    if total_size is not None:
        tree[4:8] = struct.pack(">I", total_size)
    return block(bytes(tree)) + bytes([ENTRY, DEVICE_TREE]) + pointer(block_index, 0)


def machine(setting, value, more=b""):
    return bytes([MACHINE, setting]) + struct.pack("<I", value) + more


def machine_records():
    """A vendor, revisions and a clock as OVMF gives them, descriptors of 44
    bytes and a map that grows by a region a call."""
    vendor = "EDK II"
    clock = struct.pack("<HBBBBBBIhBB", 2026, 12, 24, 15, 50, 1, 0, 0, 0, 0, 0)
    return (machine(VENDOR, len(vendor), vendor.encode("utf-16-le"))
            + machine(FIRMWARE_REVISION, 0x10000) + machine(UEFI_REVISION, 0x20046)
            + machine(CLOCK, 0, clock) + machine(DESCRIPTOR_SIZE, (44 - DEFAULT_DESCRIPTOR_SIZE) % 4097)
            + machine(MAP_GROWS, 1))


def volume(fault, amount):
    return bytes([VOLUME, fault]) + struct.pack("<H", amount)


def raw64(address):
    return bytes([3]) + struct.pack("<Q", address)


def rsdp(revision, rsdt=0):
    """A root pointer of the revision, its XSDT and RSDT linked later."""
    data = bytearray(36)
    data[0:8] = b"RSD PTR "
    data[9:15] = b"FUZZ  "
    data[15] = revision
    data[16:20] = struct.pack("<I", rsdt)
    data[20:24] = struct.pack("<I", 36)
    return bytes(data)


def table(signature, length):
    data = bytearray(length)
    data[0:4] = signature
    data[4:8] = struct.pack("<I", length)
    data[10:16] = b"FUZZ  "
    return bytes(data)


def full_list_records():
    """Lists of tables that outgrow AcpiCapture's first 32 entries just as
    the allocation that would grow them fails: while an XSDT's entries are
    added, while a FADT's DSDT is, and while root pointers name their XSDT
    and their RSDT."""
    failing = machine(POOL_FAILS, 2)  # the map's buffer, the list, then its growth
    seeds = {}
    # An XSDT of 40 entries that lead nowhere.
    out = block(rsdp(2)) + block(table(b"XSDT", 36 + 8 * 40))
    out += bytes([ENTRY, ACPI20]) + pointer(0, 0) + link(0, 24, 8, 1)
    for index in range(40):
        out += bytes([LINK, 1]) + struct.pack("<H", 36 + 8 * index) + bytes([1]) + raw64(0x7000000000 + 0x1000 * index)
    seeds["list-grows-with-entries"] = out + failing
    # 30 entries, the first a FADT: the list is full when the FADT names its DSDT.
    out = block(rsdp(2)) + block(table(b"XSDT", 36 + 8 * 30)) + block(table(b"FACP", 244))
    out += bytes([ENTRY, ACPI20]) + pointer(0, 0) + link(0, 24, 8, 1) + link(1, 36, 8, 2)
    for index in range(1, 30):
        out += bytes([LINK, 1]) + struct.pack("<H", 36 + 8 * index) + bytes([1]) + raw64(0x7000000000 + 0x1000 * index)
    out += bytes([LINK, 2]) + struct.pack("<H", 140) + bytes([1]) + raw64(0x7100000000)
    seeds["list-grows-with-a-dsdt"] = out + failing
    # 32 root pointers of each form, each naming what does not fit.
    for revision, name in ((2, "xsdt"), (0, "rsdt")):
        out = block(rsdp(revision, rsdt=0x7200000) * 32)
        for index in range(32):
            out += bytes([ENTRY, ACPI20]) + pointer(0, 36 * index)
            if revision >= 2:
                out += bytes([LINK, 0]) + struct.pack("<H", 36 * index + 24) + bytes([1]) + raw64(0x7300000000)
        seeds[f"list-grows-with-an-{name}"] = out + failing
    return seeds


def variable(name, form, data, number=None):
    head = bytes([VARIABLE, name]) + (struct.pack("<H", number) if number is not None else b"")
    return head + bytes([OWN_VENDOR, form]) + data


def raw_variable(name, data, number=None):
    return variable(name, RAW, struct.pack("<H", len(data)) + data, number)


def tpm(setting, value, more=b""):
    return bytes([TPM, setting]) + struct.pack("<I", value) + more


def load_option(description, nodes, optional=b""):
    data = bytes([1, len(description)]) + description.encode("utf-16-le") + bytes([len(nodes)])
    for kind, subtype, body in nodes:
        data += bytes([kind, subtype, 4 + len(body)]) + body
    return data + bytes([len(optional)]) + optional


def state_records():
    """A machine of every part: a memory attributes table of two
    descriptors, a TPM with a log of three events, two banks and its
    properties, the Secure Boot modes and databases, boot settings and
    options, and the firmware's rendering of paths."""
    header = struct.pack("<4I", 1, 2, 48, 0)
    descriptors = (struct.pack("<IIQQQQ", 5, 0, 0x7F000000, 0, 0x10, 0x8000000000020000) + bytes(8)
                   + struct.pack("<IIQQQQ", 6, 0, 0x7F010000, 0, 0x4, 0x8000000000004000) + bytes(8))
    out = device_tree_records(0) + block(header + descriptors) + bytes([ENTRY, MEMORY_ATTRIBUTES])
    out += pointer(1, 0)
    events = bytes([0, 1, 0x11, 10, 4, 2, 0x22, 0, 7, 0xE0, 0x33, 33])
    out += tpm(TPM_BUILT_LOG, 3 | ACPI_RECLAIM_REGION << 16, events)
    out += tpm(TPM_ACTIVE_BANKS, 0x3) + tpm(TPM_PCRS_PER_ANSWER, 8)
    out += tpm(TPM_PROPERTY, 0, struct.pack("<I", 0x49424D00))
    out += tpm(TPM_PROPERTY, 2, struct.pack("<I", 0x20191023))
    out += tpm(TPM_PROPERTY, 3, struct.pack("<I", 0x00163636))
    for name, value in ((SECURE_BOOT, 1), (SETUP_MODE, 0), (AUDIT_MODE, 0)):
        out += raw_variable(name, bytes([value]))
    hashes = bytes([SHA256_LIST, 2, 32, 0]) + bytes(range(32)) + bytes(range(32, 64))
    out += variable(PK, SIGNATURE_LISTS, bytes([1, X509, 1, 40, 0]) + bytes([0x30, 0x26]) + bytes(38))
    out += variable(DB, SIGNATURE_LISTS, bytes([1]) + hashes)
    out += variable(DBX, SIGNATURE_LISTS, bytes([2]) + hashes + bytes([SHA1_LIST, 1, 20, 0]) + bytes(20))
    out += raw_variable(BOOT_ORDER, struct.pack("<3H", 1, 0, 0xABCD))
    out += raw_variable(BOOT_CURRENT, struct.pack("<H", 1)) + raw_variable(TIMEOUT, struct.pack("<H", 5))
    pci = (1, 1, bytes([0, 2]))
    out += variable(BOOT_OPTION, LOAD_OPTION, load_option("UiApp", [pci]), 0)
    out += variable(BOOT_OPTION, LOAD_OPTION, load_option("UEFI QEMU DVD-ROM ", [pci, (3, 0x12, bytes(6))], b"N..."), 1)
    out += machine(PATH_TO_TEXT, 0)
    return out


def late_certificate():
    """A certificate openssl makes, whose notAfter past 2049 is a
    GeneralizedTime, as X.509 has dates from 2050 on."""
    return subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                           "-nodes", "-keyout", "/dev/null", "-subj", "/O=Fuzz Keys/CN=Fuzz 2052", "-days", "9500",
                           "-outform", "DER"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout


def cut_fadt_records():
    """An XSDT whose FADT states 244 bytes where 36 can be read."""
    out = block(rsdp(2)) + block(table(b"XSDT", 44)) + block(table(b"FACP", 244)[:36])
    return out + bytes([ENTRY, ACPI20]) + pointer(0, 0) + link(0, 24, 8, 1) + link(1, 36, 8, 2)


def own_seeds():
    """The seeds that need no firmware: name to bytes."""
    seeds = {
        "smbios-2.1": smbios_records(0, 2, 1, entry_length=0x1E),
        "smbios-2.6": smbios_records(0, 2, 6),
        "smbios-2.31": smbios_records(0, 2, 31),
        "smbios-3.0": smbios_records(0, 3, 0),
        "smbios-3.3": smbios_records(0, 3, 3),
        "smbios-both": smbios_records(0, 2, 8) + smbios_records(2, 3, 0),
        "smbios-uuid-not-present": smbios_records(0, 3, 0, uuid=b"\xff" * 16),
        "smbios-uuid-not-settable": smbios_records(0, 2, 8, uuid=bytes(16)),
        "smbios-entry-0x20": smbios_records(0, 2, 8, entry_length=0x20),
        "device-tree": device_tree_records(0),
        "device-tree-short": device_tree_records(0, total_size=39),
        "fadt-cut": cut_fadt_records(),
        "x509-2052": late_certificate(),
        # A sequence whose four length bytes run past the input's end.
        "x509-cut-length": bytes([0x30, 0x84, 0, 0]),
    }
    seeds.update(full_list_records())
    state = state_records()
    seeds["state"] = state
    seeds["state-faults"] = (state + machine(VARIABLE_FAILS, DB | 0 << 8)
                             + machine(NAMES_FAIL, 3 | 0 << 8) + tpm(TPM_REWRITE, 1 | 12 << 8 | 0x55 << 16)
                             + tpm(TPM_FAILS_AT, 5))
    seeds["state-circle"] = state + machine(NAMES_IN_A_CIRCLE, 0) + machine(PATH_TO_TEXT, 1)
    seeds["state-pool"] = state + machine(POOL_FAILS, 4)
    # The pool failing for the copy of a boot option's path; a rendering
    # protocol without its function.
    seeds["state-path-pool"] = state + machine(POOL_FAILS, 14)
    seeds["state-no-rendering"] = state + machine(PATH_TO_TEXT, 2)
    # The volume failing to create each of the state's files in turn.
    for call, name in ((5, "memattr"), (6, "tpm-eventlog"), (8, "secureboot"), (9, "esl")):
        seeds[f"state-{name}-file-fails"] = state + volume(FAILS_AT + OPEN_OPERATION, DEVICE_ERROR << 8 | call)
    seeds["machine"] = (device_tree_records(0) + smbios_records(1, 3, 0) + machine_records()
                        + volume(OLD_FOLDERS, 2) + volume(FAILS_AT + WRITE_OPERATION, 3))
    return seeds


def write_own_seeds(folder):
    lines = []
    for name, data in own_seeds().items():
        path = f"{folder}/own-{name}.bin"
        with open(path, "wb") as out:
            out.write(data)
        lines.append(f"{path}: {len(data)} bytes")
    return lines


def main():
    if sys.argv[1] == "--own":
        lines = write_own_seeds(sys.argv[2])
    else:
        lines = write_seeds(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 16384)
    for line in lines:
        print(line)


if __name__ == "__main__":
    main()
