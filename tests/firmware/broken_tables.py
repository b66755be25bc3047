"""Broken tables on real firmware: in one boot, the report and then
AcpiCapture run on the firmware's own tables and then once for each change to
them, made in guest memory with the shell's mm; a field's first bytes come
back once the cases that change it are done. No run may show a CPU
exception. The report must end with status 0, print what acpi_model derives
from the changed memory and the firmware's memory map, and save dsdt.aml
only when the DSDT is whole; the capture must print and save what
capture_model derives from the same and end with the status that goes with
it. run_tests.py runs this with its own scenarios.
"""

import os
import struct
from dataclasses import dataclass

import acpi_model
import capture_model
import capture_tests
from checks import Failure, check, check_lines, console_lines
import guest
import smbios_model
import stick

HEADER = 36
ENTRY_SIZE = 8
# The entry that is changed: the one after the FADT, so the walk has to go on
# past it and still saves the DSDT.
ENTRY = 1
# What each firmware prints when the processor faults.
EXCEPTIONS = ("Exception Type", "Synchronous Exception", "#GP", "#PF")

# The fields a case changes.
XSDT_ENTRY = "XSDT entry"
XSDT_LENGTH = "XSDT Length"
DSDT_LENGTH = "DSDT Length"
RSDP_LENGTH = "RSDP Length"
# The pointer of each of the configuration table's ACPI entries.
ACPI_ENTRIES = "ACPI entries"

# Where an address lies: memmap's name of its region's type, or one of these.
NOWHERE = "in no region"
BEYOND_POINTER = "beyond a 32-bit pointer"


@dataclass(frozen=True)
class Case:
    """One run of the report and the capture. value (one for all firmwares,
    or one for each) goes into field; place says where an entry's value must
    lie on each firmware for the case to test what it names, and bait, when
    given, what the shell's dmem shows there: a signature an image that reads
    there anyway would print. For a Length, place says on which firmwares
    the length runs past readable memory (on the others it is all readable)."""

    name: str  # also its volume's
    what: str
    field: str = None
    value: object = None
    place: dict = None
    bait: bytes = None
    saves: bool = True

    def value_on(self, arch):
        return self.value[arch] if isinstance(self.value, dict) else self.value


# The IA32 image cannot point at 4 GiB or above, so there the two entries
# that far up never reach the memory map.
OUT_OF_REACH = {"ia32": BEYOND_POINTER, "x64": NOWHERE, "aa64": NOWHERE}

# Run first, before any change: the model must hold on the tables as they are.
BASE = Case("base", "the firmware's own tables")
CASES = (
    Case("noncanon", "an XSDT entry of 0x8000000000000000", XSDT_ENTRY, 0x8000000000000000,
         OUT_OF_REACH),
    Case("onetib", "an XSDT entry of 1 TiB", XSDT_ENTRY, 1 << 40, OUT_OF_REACH),
    # The flash is MMIO in OVMF X64's and AAVMF's maps; OVMF IA32, whose
    # variables live behind SMM, has no MMIO region and leaves the flash out.
    # The entry points 0x28 bytes in, at the signature of the variable
    # store's firmware volume: the flash starts with zeros, which an image
    # reading there would print as no signature, just as one that does not.
    Case("flash", "an XSDT entry into the flash", XSDT_ENTRY,
         {"ia32": 0xFFC00028, "x64": 0xFFC00028, "aa64": 0x04000028},
         {"ia32": NOWHERE, "x64": "MMIO", "aa64": "MMIO"}, b"_FVH"),
    # The I/O APIC on q35, the GIC on virt. dmem shows the I/O APIC as
    # zeros, so on x86 this case tells only that the image does not fault.
    Case("device", "an XSDT entry into a device the map leaves out", XSDT_ENTRY,
         {"ia32": 0xFEC00000, "x64": 0xFEC00000, "aa64": 0x08000000},
         {"ia32": NOWHERE, "x64": NOWHERE, "aa64": NOWHERE}),
    Case("xsdtlen", "an XSDT Length of 0xFFFFFFF0", XSDT_LENGTH, 0xFFFFFFF0, saves=False),
    Case("dsdtzero", "a DSDT Length of 0", DSDT_LENGTH, 0, saves=False),
    Case("dsdtlong", "a DSDT Length of 0x200000", DSDT_LENGTH, 0x200000, saves=False),
    # The ACPI 2.0 RSDP's Length, past its memory: the XSDT and the RSDT are
    # still to be followed from its fixed fields. AAVMF's RSDP has a page of
    # readable memory behind it, so there the first is saved as long as it
    # says.
    Case("rsdppage", "an RSDP Length of 0x1000", RSDP_LENGTH, 0x1000, ("ia32", "x64")),
    Case("rsdphuge", "an RSDP Length of 0x10000000", RSDP_LENGTH, 0x10000000,
         ("ia32", "x64", "aa64")),
    # Every root pointer at the device of "device": no ACPI table can be
    # read, while SMBIOS can. The capture saves SMBIOS, makes no
    # acpidump.txt and ends with status 0.
    Case("rsdpgone", "every ACPI entry pointing into a device", ACPI_ENTRIES,
         {"ia32": 0xFEC00000, "x64": 0xFEC00000, "aa64": 0x08000000}, saves=False),
)


@dataclass
class Tables:
    """Where the firmware's ACPI 2.0 RSDP, its XSDT and RSDT, and the DSDT
    lie, and where the configuration table keeps the pointer of each ACPI
    entry."""

    rsdp: int
    xsdt: int
    rsdt: int
    dsdt: int
    entries: list
    pointer_size: int

    def field(self, name):
        """The address and size of each piece of memory a case changes."""
        if name == ACPI_ENTRIES:
            return [(entry, self.pointer_size) for entry in self.entries]
        return [{XSDT_ENTRY: (self.xsdt + HEADER + ENTRY * ENTRY_SIZE, ENTRY_SIZE),
                 XSDT_LENGTH: (self.xsdt + 4, 4),
                 DSDT_LENGTH: (self.dsdt + 4, 4),
                 RSDP_LENGTH: (self.rsdp + 20, 4)}[name]]


@dataclass
class Run:
    case: Case
    value: int
    output: str
    status: str
    report: acpi_model.Report
    dsdt: bytes  # the DSDT in guest memory when the report saves it, else None
    capture_output: str
    capture_status: str
    tables: list  # capture_model's tables


def find_tables(memory, report):
    entries = acpi_model.acpi_entries(memory)
    rsdp = next((rsdp for rsdp in entries if rsdp.guid == acpi_model.ACPI_20_GUID), None)
    check(rsdp is not None, "the firmware publishes no ACPI 2.0 RSDP")
    check(report.saved, "the firmware's own tables give no DSDT to save")
    rsdt, xsdt = struct.unpack("<IQ", memory.read(rsdp.address + 16, 4)
                               + memory.read(rsdp.address + 24, 8))
    count = (memory.u32(xsdt + 4) - HEADER) // ENTRY_SIZE
    check(count > ENTRY + 1, f"the XSDT has {count} entries, too few to change entry {ENTRY}"
                             " and see the walk go on")
    entry = struct.unpack("<Q", memory.read(xsdt + HEADER + ENTRY * ENTRY_SIZE, ENTRY_SIZE))[0]
    check(memory.readable(entry, HEADER), f"entry {ENTRY} ({entry:#x}) is broken already")
    # An entry is a GUID and then the pointer.
    return Tables(rsdp.address, xsdt, rsdt, report.saved[-1],
                  [entry.entry_address + 16 for entry in entries], memory.pointer_size)


def place(memory, address):
    if address >= 1 << 8 * memory.pointer_size:
        return BEYOND_POINTER
    region = memory.region_at(address)
    return region.kind if region else NOWHERE


def check_exercised(case, memory, tables, value, arch):
    """That the changed memory breaks the tables the way the case names."""
    if case.field == XSDT_ENTRY:
        where = place(memory, value)
        check(where == case.place[arch],
              f"{case.what}: {value:#x} is {where} on this firmware, not {case.place[arch]}")
        if case.bait:
            # Straight from dmem, which reads memory the model never would.
            there = memory.guest.dmem(value, len(case.bait))
            check(there == case.bait, f"{case.what}: {value:#x} holds {there!r} on this"
                                      f" firmware, not {case.bait!r}")
    elif case.field == XSDT_LENGTH:
        check(memory.readable(tables.xsdt, HEADER), f"{case.what}: its header cannot be read")
        check(not memory.readable(tables.xsdt, value),
              f"{case.what}: the XSDT at {tables.xsdt:#x} stays within readable memory")
    elif case.field == ACPI_ENTRIES:
        pointers = [entry.address for entry in acpi_model.acpi_entries(memory)]
        check(pointers == [value] * len(tables.entries) and not memory.readable(value, HEADER),
              f"{case.what}: the entries hold {[hex(pointer) for pointer in pointers]}, and"
              f" {value:#x} {'can' if memory.readable(value, HEADER) else 'cannot'} be read")
    elif case.field == RSDP_LENGTH:
        check(memory.readable(tables.rsdp, HEADER) and memory.read(tables.rsdp, 8) == b"RSD PTR ",
              f"{case.what}: no RSDP at {tables.rsdp:#x}")
        runs_past = not memory.readable(tables.rsdp, value)
        check(runs_past == (arch in case.place),
              f"{case.what}: the RSDP at {tables.rsdp:#x}"
              f" {'runs past' if runs_past else 'stays within'} readable memory")
    else:
        check(memory.readable(tables.dsdt, HEADER) and memory.read(tables.dsdt, 4) == b"DSDT",
              f"{case.what}: no DSDT header at {tables.dsdt:#x}")
        check(value < HEADER or not memory.readable(tables.dsdt, value),
              f"{case.what}: the DSDT at {tables.dsdt:#x} stays within readable memory")


def change(memory, address, data, what):
    memory.write(address, data)
    check(memory.read(address, len(data)) == data,
          f"{what}: guest memory at {address:#x} holds {memory.read(address, len(data)).hex()}"
          f" after mm, not {data.hex()}")


def run_case(scenario, machine, memory, tables, case, volume):
    """Changes the tables as the case says and runs the report, the capture
    and their models on them."""
    arch = scenario.firmware.arch
    value = case.value_on(arch)
    if case.field:
        for address, size in tables.field(case.field):
            change(memory, address, value.to_bytes(size, "little"), case.what)
        check_exercised(case, memory, tables, value, arch)
    output, status = machine.run_application(volume, scenario.app)
    report = acpi_model.expected_report(memory)
    dsdt = acpi_model.table_bytes(memory, report.saved[-1]) if report.saved else None
    # Right after the report, from the same volume: the shell is there already.
    capture_output = machine.run(stick.CAPTURE_NAME[arch])
    capture_status = machine.run("echo %lasterror%").strip()
    return Run(case, value, output, status, report, dsdt, capture_output, capture_status,
               smbios_model.captured(memory))


def shown(run, tables):
    """A line the report must show in the case, and whether it is the last."""
    field = run.case.field
    if field == XSDT_ENTRY:
        return f"{ENTRY}: [] @[{run.value:X}]", False
    if field == XSDT_LENGTH:
        # The ACPI 2.0 RSDP comes last, and nothing of its XSDT is listed.
        return f"XSDT address= [0x{tables.xsdt:X}]", True
    if field == RSDP_LENGTH:
        return f"RSDT address= [0x{tables.rsdt:X}], Length=[0x{run.value:X}]", False
    if field == ACPI_ENTRIES:
        # Each root pointer gets only its address.
        return f"ROOT SYSTEM DESCRIPTION @[0x{run.value:X}]", True
    return f"DSDT table @[{tables.dsdt:X}]", False


def check_run(run, tables, volume, arch):
    check(run.status == "0x0", f"exit status {run.status!r}, expected 0x0")
    faults = [text for text in EXCEPTIONS if text in run.output + run.capture_output]
    check(not faults, f"the console shows {', '.join(faults)}")
    expected = run.report.lines()
    # The model itself follows the rules the case is about.
    line, last = shown(run, tables)
    check(line in expected and (not last or expected[-1] == line),
          f"the model's report does not show {line!r}{' last' if last else ''}:\n"
          + "\n".join(expected))
    check(bool(run.report.saved) == run.case.saves,
          f"the model {'saves' if run.report.saved else 'saves no'} DSDT")
    check_lines(console_lines(run.output), expected, "the report")
    saved = guest.read_volume_file(volume.fat, "dsdt.aml")
    if run.case.saves:
        check(saved == run.dsdt, f"dsdt.aml ({'none' if saved is None else len(saved)} bytes)"
                                 f" is not the DSDT in guest memory ({len(run.dsdt)} bytes)")
    else:
        check(saved is None, f"a dsdt.aml of {len(saved or b'')} bytes was saved")
    check_capture(run, tables, volume, arch)


def check_capture(run, tables, volume, arch):
    """The capture's lines, status and folder against capture_model."""
    found = capture_model.saved(run.tables)
    if run.case.field == RSDP_LENGTH:
        # The model itself saves the RSDP, by its fixed bytes where its
        # Length runs past readable memory, and follows its XSDT.
        rsdp = next((table for table in found if table.address == tables.rsdp), None)
        fixed = arch in run.case.place
        check(rsdp is not None and rsdp.length_wrong == fixed
              and len(rsdp.data) == (HEADER if fixed else run.value)
              and any(table.address == tables.xsdt for table in found),
              f"the model does not save the RSDP's {'36 bytes' if fixed else 'whole Length'}"
              " and the XSDT behind them")
    # SMBIOS is saved whatever becomes of the ACPI tables.
    anything = found or run.tables.handover.saved()
    expected_status = "0x0" if anything else capture_tests.ABORTED_STATUS[arch]
    check(run.capture_status == expected_status,
          f"the capture's exit status {run.capture_status!r}, expected {expected_status}")
    capture_tests.check_matching(console_lines(run.capture_output),
                                 capture_tests.expected_console(
                                     run.tables, capture_tests.closing_line(run.tables, 1)),
                                 "what the capture printed")
    tree = guest.read_volume_tree(volume.fat)
    if anything:
        capture_tests.check_folder_numbers(tree, (1,))
        files = capture_tests.volume_folder(tree, 1)
        capture_tests.check_files(files, run.tables, "\\acpi\\1")
    else:
        check("ACPI" not in guest.volume_files(volume.fat), "an \\acpi folder, with no table read")
    if run.case.field == ACPI_ENTRIES:
        # The model itself reads no ACPI table, and SMBIOS all the same.
        smbios = [entry.file for entry in run.tables.handover.entry_points if entry.table]
        check(not found and smbios and run.capture_status == "0x0",
              f"the model reads {len(found)} ACPI tables and SMBIOS {smbios}, status"
              f" {run.capture_status}")
        check("acpidump.txt" not in files and all(name in files for name in smbios),
              f"\\acpi\\1 holds {sorted(files)}: an acpidump.txt with no table, or no SMBIOS")


def test_broken_tables(scenario):
    """Every case in one boot, each from a volume of its own, so that each
    leaves its own dsdt.aml or none and its own \\acpi\\1 or none."""
    capture = stick.CAPTURE_NAME[scenario.firmware.arch]
    files = {capture: os.path.join(scenario.build, capture)}
    volumes = {case.name: scenario.volume(case.name, files) for case in (BASE, *CASES)}
    with scenario.boot(list(volumes.values())) as machine:
        machine.boot()
        names = machine.find_volumes([name + ".tag" for name in volumes])
        memory = acpi_model.GuestMemory(machine)
        runs = [run_case(scenario, machine, memory, None, BASE, names[BASE.name + ".tag"])]
        tables = find_tables(memory, runs[0].report)
        for index, case in enumerate(CASES):
            pieces = tables.field(case.field)
            # A field keeps its first bytes until the cases that change it
            # are done: each overwrites the one before.
            if index == 0 or CASES[index - 1].field != case.field:
                originals = [memory.read(address, size) for address, size in pieces]
            runs.append(run_case(scenario, machine, memory, tables, case,
                                 names[case.name + ".tag"]))
            if index + 1 == len(CASES) or CASES[index + 1].field != case.field:
                for (address, _), original in zip(pieces, originals):
                    change(memory, address, original, f"undoing {case.what}")
        console = machine.transcript()
        machine.power_off()

    faults = [text for text in EXCEPTIONS if text in console]
    check(not faults, f"the console shows {', '.join(faults)}")
    failures = []
    for run in runs:
        try:
            check_run(run, tables, volumes[run.case.name], scenario.firmware.arch)
        except Failure as failure:
            failures.append(f"{run.case.what}: {failure}")
    check(not failures, "\n".join(failures))
