"""Firmware scenarios for AcpiCapture and for the stick where it differs:
AcpiCapture on OVMF IA32, OVMF X64 and AAVMF, the stick under U-Boot and on
firmware without ACPI. Each folder AcpiCapture writes is checked against
what capture_model derives from guest memory, against ACPICA's acpixtract
and against iasl's disassembler. run_tests.py runs these scenarios with its
own and checks its stick scenarios with the helpers here.
"""

import dataclasses
import os
import re
import struct
import subprocess
import tempfile

import acpi_model
from checks import Failure, acpi_table, check, console_lines, line_diff
import capture_model
import guest
import make_seeds
import secureboot_model
import smbios_model
import smbios_tests
import stick
import tpm_tests

# The marker file of the capture boots' volume, by which the shell's name
# of it is found.
MARKER = "capture.tag"

# Two SSDTs of real AML, each defining one method the disassembly must show.
SSDT_SOURCES = {
    "CAP1": 'DefinitionBlock ("", "SSDT", 2, "ACPIRP", "CAPTURE1", 1)\n'
            '{\n    Method (CAP1, 0, NotSerialized)\n    {\n        Return (0x11)\n    }\n}\n',
    "CAP2": 'DefinitionBlock ("", "SSDT", 2, "ACPIRP", "CAPTURE2", 1)\n'
            '{\n    Name (CAP2, "second")\n}\n',
}
# A product key of the form Windows uses, made up.
MSDM_KEY = b"ABCDE-FGHIJ-KLMNO-PQRST-UVWXY"
# -acpitable takes a table of up to 65,535 bytes. OVMF X64 publishes one
# that large; OVMF IA32 resets while it boots when given one of 32 KiB or
# more, so only the X64 boot gets it.
LARGEST_TABLE = 65535
LARGEST_TABLE_ARCHS = ("x64",)
# The table whose checksum the test breaks in guest memory: QEMU and OVMF
# fix up the checksum of a table handed to them with -acpitable.
BROKEN = b"BADC"
BROKEN_DELTA = 0x5A




def compile_ssdts(folder):
    """The SSDTs of SSDT_SOURCES, compiled with iasl in folder: name to path."""
    paths = {}
    for name, source in SSDT_SOURCES.items():
        base = os.path.join(folder, name.lower())
        with open(base + ".asl", "w") as out:
            out.write(source)
        result = subprocess.run(["iasl", "-p", base, base + ".asl"], capture_output=True,
                                text=True)
        check(result.returncode == 0 and os.path.isfile(base + ".aml"),
              f"iasl cannot compile {name}:\n{result.stdout}{result.stderr}")
        paths[name] = base + ".aml"
    return paths


def table_file(folder, signature, payload):
    """A table for -acpitable, written to folder; returns its path."""
    path = os.path.join(folder, signature.decode("ascii").lower() + ".bin")
    with open(path, "wb") as out:
        out.write(acpi_table(signature, payload, b"CAPTURE "))
    return path


def msdm_file(folder):
    """An MSDM holding MSDM_KEY, for -acpitable, written to folder; returns its path."""
    return table_file(folder, capture_model.MSDM,
                      struct.pack("<IIIII", 1, 0, 1, 0, len(MSDM_KEY)) + MSDM_KEY)


def extra_tables(folder, arch):
    """The tables an x86 capture boot adds with -acpitable: a name to the
    path of the table as given to QEMU."""
    tables = compile_ssdts(folder)
    tables["MSDM"] = msdm_file(folder)
    added = [(BROKEN, b"checksum to be broken")]
    if arch in LARGEST_TABLE_ARCHS:
        # Every byte value, so the dump's ASCII column meets both ends of the range.
        added.append((b"BIGT", bytes(index & 0xFF for index in range(LARGEST_TABLE - 36))))
    for signature, payload in added:
        tables[signature.decode("ascii")] = table_file(folder, signature, payload)
    return tables


def break_checksum(memory, tables):
    """Breaks the stored checksum of the BROKEN table in guest memory and has
    the model read it again. Returns the table."""
    found = [table for table in capture_model.saved(tables) if table.signature == BROKEN]
    check(len(found) == 1, f"{len(found)} tables {BROKEN.decode()} in guest memory, expected 1")
    table = found[0]
    check(sum(table.data) & 0xFF == 0,
          "the firmware kept the wrong checksum it was given; the test expects it fixed")
    stored = (table.data[9] + BROKEN_DELTA) & 0xFF
    memory.write(table.address + 9, bytes([stored]))
    table.data = memory.read(table.address, len(table.data))
    check(table.data[9] == stored, "mm did not change the checksum in guest memory")
    return table


def saved_line(tables, number):
    """AcpiCapture's last line when it saved tables in \\acpi\\number."""
    saved = len(capture_model.saved(tables)) + len(tables.handover.saved())
    return f"AcpiCapture: {saved} tables saved in \\acpi\\{number}"


# AcpiCapture's last line when it found root pointers but could read no table,
# and its status then, EFI_ABORTED, as %lasterror% shows it: the 64-bit
# shells leave out the error bit.
NOTHING_READ_LINE = "AcpiCapture: no table could be read; nothing saved."
ABORTED_STATUS = {"ia32": "0x80000015", "x64": "0x15", "aa64": "0x15"}


def closing_line(tables, number):
    """AcpiCapture's last line on a volume that takes every file, the run
    saving in \\acpi\\number."""
    return (saved_line(tables, number) if capture_model.saved(tables) or tables.handover.saved()
            else NOTHING_READ_LINE)


def checksum_text(table):
    """The checksums of a saved table as its console line gives them."""
    if table.kind == "FACS":
        return ", no checksum"
    labels = ("checksum", "extended checksum")
    return "".join(f", {label} 0x{stored:02X} right" if stored == expected else
                   f", {label} 0x{stored:02X} wrong, 0x{expected:02X} expected"
                   for label, (stored, expected) in zip(labels, table.checksums()))


def table_line(table, saving=True):
    """What AcpiCapture prints for table: a line, or a pattern (re.Pattern)
    where only part of it is fixed. Without saving (no folder could be
    made), the line names no file and tells of no bytes saved."""
    line = f"{table.name} @ 0x{table.address:016X}"
    if table.length is not None:
        line += f", length 0x{table.length:X}"
    if table.data is None:
        return f"{line}, not saved: {table.why}"
    if table.length_wrong:
        line += f" wrong, 0x{len(table.data):X} {'saved' if saving else 'read'}"
    line += checksum_text(table)
    if not saving:
        return line
    line += f": {table.file}"
    # The MSDM's line also says that acpidump.txt leaves it out.
    if table.signature == capture_model.MSDM:
        return re.compile(f"^{re.escape(line)}\\b.*acpidump\\.txt")
    return line


def expected_console(tables, ending, saving=True):
    """What AcpiCapture prints for tables, ending with the line ending: for
    each line, the line, or a pattern (re.Pattern) where only part of it is
    fixed. Without saving, no folder could be made."""
    return [table_line(table, saving) for table in tables] + tables.other_lines(saving) + [ending]


def check_matching(lines, expected, what):
    """lines are what the console showed, expected a line or a pattern for each."""
    shown = [want if isinstance(want, str) else f"/{want.pattern}/" for want in expected]
    matches = len(lines) == len(expected) and all(
        line == want if isinstance(want, str) else want.search(line)
        for want, line in zip(expected, lines))
    if not matches:
        raise Failure(f"{what} differs from the guest's memory:\n{line_diff(shown, lines)}")


def volume_folder(tree, number):
    """The files of \\acpi\\number in a read_volume_tree, by name."""
    prefix = os.path.join("acpi", str(number)) + os.sep
    return {path[len(prefix):]: data for path, data in tree.items() if path.startswith(prefix)}


def run_tool(command, folder):
    result = subprocess.run(command, cwd=folder, capture_output=True, text=True)
    check(result.returncode == 0,
          f"{' '.join(command)} failed with status {result.returncode}:\n"
          f"{result.stdout}{result.stderr}")


def check_files(files, tables, where):
    """files (name to bytes) is one capture's folder: each table in guest
    memory under its name, acpidump.txt as ACPICA writes it, and what
    smbios_tests checks. Returns the ACPI files."""
    files = smbios_tests.check_files(files, tables.handover, where)
    for part in tables.state:
        files = part.check_files(files, where)
    expected = capture_model.expected_files(tables)
    check(sorted(files) == sorted(expected),
          f"{where} holds {sorted(files)}, expected {sorted(expected)}")
    for name, data in expected.items():
        check(files[name] == data, f"{where}\\{name} ({len(files[name])} bytes) differs from "
                                   f"guest memory ({len(data)} bytes)")
    return files


def check_folder(files, tables, where, work):
    """files (name to bytes) is one capture's folder: each table in guest
    memory under its name, acpidump.txt as ACPICA writes it; acpixtract splits
    that back into the same files but msdm.dat; iasl disassembles each DSDT
    with the SSDTs and each SSDT. work is a folder for the tools' files."""
    files = check_files(files, tables, where)

    with tempfile.TemporaryDirectory(prefix="extract-", dir=work) as extract:
        with open(os.path.join(extract, "acpidump.txt"), "wb") as out:
            out.write(files["acpidump.txt"])
        run_tool(["acpixtract", "-a", "acpidump.txt"], extract)
        os.remove(os.path.join(extract, "acpidump.txt"))
        extracted = {}
        for name in os.listdir(extract):
            with open(os.path.join(extract, name), "rb") as data:
                extracted[name] = data.read()
    tables_only = {name: data for name, data in files.items()
                   if name not in ("acpidump.txt", "msdm.dat")}
    check(extracted == tables_only,
          f"acpixtract -a on {where}\\acpidump.txt gives {sorted(extracted)}, "
          f"expected {sorted(tables_only)} with the same bytes")

    with tempfile.TemporaryDirectory(prefix="disassemble-", dir=work) as disassembly:
        for name, data in files.items():
            with open(os.path.join(disassembly, name), "wb") as out:
                out.write(data)
        dsdts = sorted(name for name in files if name.startswith("dsdt"))
        ssdts = sorted(name for name in files if name.startswith("ssdt"))
        check(dsdts, f"{where} holds no DSDT")
        # Each DSDT with what the SSDTs define, as people disassemble it.
        externals = ["-e", *ssdts] if ssdts else []
        for dsdt in dsdts:
            run_tool(["iasl", *externals, "-d", dsdt], disassembly)
        for ssdt in ssdts:
            run_tool(["iasl", "-d", ssdt], disassembly)
        listings = {}
        for name in dsdts + ssdts:
            with open(os.path.join(disassembly, name[:-4] + ".dsl"), encoding="latin-1") as dsl:
                listings[name] = dsl.read()
            check("DefinitionBlock" in listings[name], f"iasl's listing of {name} holds no "
                                                       f"DefinitionBlock")
    return listings


def check_folder_numbers(tree, numbers):
    """The volume's \\acpi (tree is its read_volume_tree) holds the folders
    numbers and no more, with files only; no \\acpi at all when numbers is
    empty."""
    folders = sorted({path.split(os.sep)[1] for path in tree
                      if path.startswith("acpi" + os.sep) and path.count(os.sep) == 2})
    check(folders == sorted(str(number) for number in numbers)
          and all(path.count(os.sep) == 2 for path in tree if path.startswith("acpi" + os.sep)),
          f"\\acpi holds {sorted(path for path in tree if path.startswith('acpi'))}, expected"
          f" the folders {', '.join(map(str, numbers)) or 'none'} with files only")


def check_folders(tree, tables, numbers, work):
    """The volume's \\acpi (tree is its read_volume_tree) holds the folders
    numbers and no more, each with the tables as check_folder wants them.
    Returns the disassembly of the last."""
    check_folder_numbers(tree, numbers)
    for number in numbers:
        listings = check_folder(volume_folder(tree, number), tables, f"\\acpi\\{number}", work)
    return listings


# The stick's first closing line once it saved the report: the stick by the
# label other computers show, never by the shell's name for it.
STICK_RESULTS = (f"AcpiReport: the results are on this USB stick, which other computers show"
                 f" as {stick.VOLUME_LABEL}:")
# The closing line on the report and the DSDT, by where the DSDT was saved.
REPORT_SAVED = "AcpiReport: report.txt holds the whole report"
DSDT_LINES = {
    "dsdt.aml": f"{REPORT_SAVED}, dsdt.aml the DSDT",
    "dsdt.dat": f"{REPORT_SAVED}; the DSDT is acpi\\{{number}}\\dsdt.dat",
    None: f"{REPORT_SAVED}; no DSDT saved (see the report)",
}
# The stick's last line, by what it could save.
DONE = "AcpiReport: done: "
DONE_LINES = {
    "saved": f"{DONE}everything is saved on this stick; you can switch the machine off.",
    "partly": f"{DONE}what could be saved is on this stick (see above); you can switch the"
              f" machine off.",
    "write-protected": f"{DONE}nothing could be saved, as this stick is write-protected; you can"
                       f" switch the machine off.",
}
WRITE_PROTECTED_OPENING = ("AcpiReport: this stick is write-protected, so the results go to the"
                           " screen only.")
# What a bug report is to take, as the stick names it.
ATTACH = "AcpiReport: for a bug report, attach "
# The files of a capture that name the machine (serial numbers, UUIDs, the
# disks' serial numbers), which go only to a maintainer who asks, in the
# order the stick names them; the MSDM apart, never to be attached.
PRIVATE_FILES = ("smbios.bin", "smbios3.bin", "fdt.dtb", "boot.txt", "tpm-eventlog.bin")
PRIVATE = "AcpiReport: these may name this machine; attach them only when a maintainer asks: "


def machine_line(arch):
    """The stick's first line once it has found itself: no promise of a
    report, which device-tree firmware has none of."""
    return f"AcpiReport: this machine is {arch.upper()}; what its firmware publishes follows."


def sharing_lines(files, number, attach):
    """The stick's lines on what to share of \\acpi\\number, whose files
    (by name) are files: attach, the paths on the stick to attach; the
    files that name the machine; and the MSDM's file, never to be
    attached, only where it was saved."""
    folder = f"acpi\\{number}"
    lines = [ATTACH + ", ".join(attach)]
    private = [f"{folder}\\{name}" for name in PRIVATE_FILES if name in files]
    if private:
        lines.append(PRIVATE + ", ".join(private))
    if "msdm.dat" in files:
        lines.append(f"AcpiReport: never attach {folder}\\msdm.dat: it holds this machine's"
                     f" Windows product key")
    return lines


def stick_closing(files, number, dsdt="dsdt.aml"):
    """The stick's closing lines when it saved the report, and every table
    in \\acpi\\number, whose files (by name) are files. dsdt is where the
    DSDT was saved: dsdt.aml by AcpiReport, only dsdt.dat by AcpiCapture on
    firmware with an RSDT only, or None."""
    folder = f"acpi\\{number}"
    return [STICK_RESULTS,
            DSDT_LINES[dsdt].format(number=number),
            f"AcpiReport: {folder} holds every table: acpidump.txt, and each as a .dat file",
            *sharing_lines(files, number, ["report.txt", f"{folder}\\acpidump.txt",
                                           f"{folder}\\firmware.txt"]),
            DONE_LINES["saved"]]


NO_ACPI_LINE = "AcpiCapture: the firmware publishes no ACPI tables."
# What the stick says of each file a capture without ACPI saved.
NO_ACPI_FILES = {
    "fdt.dtb": "the device tree (dtc -I dtb -O dts fdt.dtb)",
    "smbios.bin": "the SMBIOS tables (dmidecode --from-dump smbios.bin)",
    "smbios3.bin": "the SMBIOS tables (dmidecode --from-dump smbios3.bin)",
    "firmware.txt": "the firmware and machine they came from",
}


def no_acpi_closing(files):
    """The stick's last lines when AcpiCapture saved no ACPI table but the
    files (by name) files in \\acpi\\1."""
    return [f"AcpiReport: no ACPI table saved (AcpiCapture says why above); on this USB stick,"
            f" {stick.VOLUME_LABEL}, acpi\\1 holds:",
            *(f"AcpiReport:   {file}, {what}" for file, what in NO_ACPI_FILES.items()
              if file in files),
            *sharing_lines(files, 1, ["acpi\\1\\firmware.txt"]),
            DONE_LINES["saved"]]


# A volume as the shell names it (fs0, FS1:).
SHELL_VOLUME = re.compile(r"\bfs[0-9]+\b", re.IGNORECASE)


def check_stick_run(transcript, lines, tree, number):
    """What every boot of the stick must show, the stick's script having
    printed lines, its run saving in \\acpi\\number of the stick's files
    tree (a read_volume_tree): no countdown, so no key was needed; the
    done line last; no line of the stick's naming a volume as the shell
    does; an MSDM line only where msdm.dat was saved; and in each file it
    names for a bug report, neither the serial number nor the UUID of the
    boot's system record."""
    check(guest.COUNTDOWN not in transcript, "the shell counted down before the stick's script")
    check(lines and lines[-1].startswith(DONE),
          f"the stick's last line is not its done line: {lines[-1:]}")
    named = [line for line in lines if line.startswith("AcpiReport:") and SHELL_VOLUME.search(line)]
    check(not named, "the stick names a volume as the shell does:\n" + "\n".join(named))
    msdm = [line for line in lines if line.startswith("AcpiReport:") and "msdm" in line.lower()]
    saved = os.path.join("acpi", str(number), "msdm.dat") in tree
    check(bool(msdm) == saved, f"{'no' if saved else 'an'} MSDM line, with msdm.dat"
                               f" {'saved' if saved else 'not saved'}: {msdm}")
    for line in lines:
        if not line.startswith(ATTACH):
            continue
        for name in line[len(ATTACH):].split(", "):
            path = os.path.join(*name.split("\\"))
            check(path in tree, f"the stick names {name} for a bug report, which is not on it")
            smbios_tests.check_identifies_nothing(tree[path].decode("latin-1"),
                                                  f"{name}, named for a bug report,")


def folder_refused_line(code, arch):
    """AcpiCapture's last line when the volume refuses its \\acpi folder with
    the error of this code, a status as wide as arch's."""
    zeros = 6 if arch == "ia32" else 14
    return re.compile(rf"^AcpiCapture: cannot write \\acpi: status 0x80{{{zeros}}}{code:X}$")


# On a write-protected volume: EFI_WRITE_PROTECTED, as an X64 status.
WRITE_PROTECTED_LINE = folder_refused_line(8, "x64")


def check_own_ssdts(listings):
    """Each SSDT the boot added shows in the disassembly with what it defines."""
    for name in SSDT_SOURCES:
        check(any(name in listing for file, listing in listings.items()
                  if file.startswith("ssdt")), f"no disassembled SSDT defines {name}")


# The firmwares whose own tables seed the fuzz targets (tests/fuzz/run_fuzz.py
# waits for them), and the names their seeds get.
FUZZ_SEED_NAMES = {"x64": "ovmf-x64", "aa64": "aavmf"}


def write_fuzz_seeds(scenario, files):
    """The fuzz targets' seeds from a capture that passed: files is its
    folder, whose acpidump.txt is written beside them; ARCH.done says they
    are there."""
    arch = scenario.firmware.arch
    folder = os.path.join(scenario.build, "fuzz-seeds")
    os.makedirs(folder, exist_ok=True)
    dump_path = os.path.join(scenario.folder, "acpidump.txt")
    with open(dump_path, "wb") as out:
        out.write(files["acpidump.txt"])
    make_seeds.write_seeds(dump_path, os.path.join(folder, FUZZ_SEED_NAMES[arch]))
    tpm_tests.write_fuzz_seeds(folder, files, FUZZ_SEED_NAMES[arch])
    secureboot_model.write_seeds(folder, files, FUZZ_SEED_NAMES[arch])
    open(os.path.join(folder, arch + ".done"), "wb").close()


def test_capture(scenario):
    """AcpiCapture run twice from the shell: \\acpi\\1, then \\acpi\\2, each
    with every table in guest memory; the x86 machines get two SSDTs, an
    MSDM, a table whose checksum the test breaks and the largest table
    -acpitable takes."""
    arch = scenario.firmware.arch
    app = stick.CAPTURE_NAME[arch]
    image = scenario.path("capture.img")
    guest.make_fat_image(image, {app: os.path.join(scenario.build, app),
                                 MARKER: scenario.file(MARKER, b"capture\n")})
    arguments = []
    added = {}
    if arch in ("ia32", "x64"):
        added = extra_tables(scenario.folder, arch)
        for path in added.values():
            arguments += ["-acpitable", f"file={path}"]

    with scenario.boot([guest.Volume(image)], extra_args=arguments) as machine:
        machine.boot()
        volume = machine.find_volumes([MARKER])[MARKER]
        memory = acpi_model.GuestMemory(machine)
        tables = smbios_model.captured(memory)
        broken = break_checksum(memory, tables) if added else None
        runs = [machine.run_application(volume, app) for _ in range(2)]
        machine.power_off()

    for number, (output, status) in enumerate(runs, 1):
        check(status == "0x0", f"run {number}: exit status {status!r}, expected 0x0")
        check_matching(console_lines(output), expected_console(tables, saved_line(tables, number)),
                       f"what run {number} printed")
    tree = guest.read_volume_tree(image)
    outside = sorted(path for path in tree if not path.startswith("acpi" + os.sep))
    check(outside == sorted([app, MARKER]), f"files outside \\acpi: {sorted(tree)}")
    listings = check_folders(tree, tables, (1, 2), scenario.folder)
    if added:
        check_added(tables, added, listings, broken, volume_folder(tree, 1))
    if arch in FUZZ_SEED_NAMES:
        write_fuzz_seeds(scenario, volume_folder(tree, 1))


def check_added(tables, added, listings, broken, files):
    """The tables an x86 boot added are all there, each as it should be."""
    check_own_ssdts(listings)
    by_signature = {}
    for table in capture_model.saved(tables):
        by_signature.setdefault(table.signature, []).append(table)
    check(len(by_signature.get(b"SSDT", [])) >= len(SSDT_SOURCES), "SSDTs missing in memory")
    if "BIGT" in added:
        check([len(table.data) for table in by_signature.get(b"BIGT", [])] == [LARGEST_TABLE],
              f"no single table of {LARGEST_TABLE} bytes in guest memory")
    check(len(by_signature.get(capture_model.MSDM, [])) == 1, "no single MSDM in guest memory")
    check(MSDM_KEY in files["msdm.dat"], "msdm.dat holds no product key")
    check(b"MSDM @" not in files["acpidump.txt"], "acpidump.txt holds the MSDM")
    [(stored, expected)] = broken.checksums()
    check(stored != expected, "the broken checksum adds up")


# U-Boot hands over to the stick's boot file with this line.
UBOOT_HANDOVER = "Booting /efi\\boot\\boot"
# What U-Boot itself prints when a write to a write-protected stick fails.
UBOOT_WRITE_ERRORS = ("Error: writing directory entry", "Error: writing contents")
# U-Boot refuses the folder with EFI_NOT_FOUND, not EFI_WRITE_PROTECTED.
UBOOT_WRITE_PROTECTED_LINE = folder_refused_line(0xE, "x64")
# The longest the console may stay silent once U-Boot has handed over.
SILENCE_LIMIT = 10
# What U-Boot and the shell print for an image of another machine type and
# for a command line they cannot run.
REFUSAL = re.compile(r"not supported|not recognized", re.IGNORECASE)


def launcher_lines(firmware):
    """What the stick's boot file prints first, before the shell starts."""
    lines = [f"AcpiReport: starting the UEFI Shell for {stick.ARCH_NAME[firmware.arch]}"
             " on this stick.",
             "AcpiReport: no key is needed: wait for the line that says it is done."]
    if firmware.uboot:
        lines.append("AcpiReport: under U-Boot this takes up to a minute.")
    return lines


def check_launcher(machine):
    """The launcher's lines, as they are, once in this boot: the stick's shell
    was started by the stick's own boot file. No line tells of an image or
    a command that could not run."""
    lines = console_lines(machine.transcript())
    expected = launcher_lines(machine.firmware)
    starts = [index for index, line in enumerate(lines) if line == expected[0]]
    check(len(starts) == 1 and lines[starts[0]:starts[0] + len(expected)] == expected,
          f"the boot did not show {expected} once:\n" + "\n".join(lines[:60]))
    refusals = [line for line in lines if REFUSAL.search(line)]
    check(not refusals, "the console tells of what could not run:\n" + "\n".join(refusals))


def script_lines(machine, console):
    """The lines of the stick's script, console being what boot() returned,
    which starts with the launcher's lines."""
    lines = console_lines(console)
    expected = launcher_lines(machine.firmware)
    check(lines[:len(expected)] == expected,
          f"the stick's console starts {lines[:len(expected)]}, not {expected}")
    return lines[len(expected):]


def check_uboot_handover(machine):
    """Checks a U-Boot boot of the stick with nothing typed, once its script
    has ended: the launcher's lines come at once after U-Boot's handover
    (as check_launcher checks them), and the console was never silent for
    longer than SILENCE_LIMIT after it."""
    lines = console_lines(machine.transcript())
    handover = [index for index, line in enumerate(lines) if line.startswith(UBOOT_HANDOVER)]
    check(len(handover) == 1, "U-Boot did not hand over to the stick once:\n" + "\n".join(lines))
    expected = launcher_lines(machine.firmware)
    shown = lines[handover[0] + 1:handover[0] + 1 + len(expected)]
    check(shown == expected, f"after U-Boot's handover {shown}, not {expected}")
    check_launcher(machine)
    silence, before = machine.longest_silence(UBOOT_HANDOVER)
    check(silence <= SILENCE_LIMIT,
          f"the console was silent for {silence:.1f} s after U-Boot's handover, before"
          f" {before.strip()[:80]!r}")


def boot_stick_without_acpi(scenario, usb, extra_args=()):
    """Boots the stick usb on firmware that publishes no ACPI tables but a
    device tree and SMBIOS: AcpiCapture says so and saves them in
    \\acpi\\1, and the script names what it saved; no report.txt is left.
    U-Boot boots with nothing typed."""
    before = guest.read_volume_tree(usb.fat)
    uboot = scenario.firmware.uboot
    with scenario.boot([usb], extra_args=extra_args) as machine:
        console = machine.boot(timeout=240, autoboot=uboot, countdown=uboot)
        (check_uboot_handover if uboot else check_launcher)(machine)
        lines = script_lines(machine, console)
        memory = acpi_model.GuestMemory(machine)
        check(acpi_model.acpi_entries(memory) == [], "the configuration table has an ACPI entry")
        capture = smbios_model.captured(memory)
        transcript = machine.transcript()
        machine.power_off()
    tree = guest.read_volume_tree(usb.fat)
    files = volume_folder(tree, 1)
    check_matching(lines, [
        machine_line(scenario.firmware.arch),
        NO_ACPI_LINE,
        *expected_console(capture, saved_line(capture, 1)),
        *no_acpi_closing(files),
    ], "what the stick shows without ACPI")
    check_folder_numbers(tree, (1,))
    others = smbios_tests.check_files(files, capture.handover, "\\acpi\\1")
    for part in capture.state:
        others = part.check_files(others, "\\acpi\\1")
    check(not others, f"\\acpi\\1 holds {sorted(others)} besides what the firmware publishes")
    check({path: data for path, data in tree.items() if not path.startswith("acpi" + os.sep)}
          == before, "the stick's files outside \\acpi changed")
    check_stick_run(transcript, lines, tree, 1)


def test_uboot_arm_stick(scenario):
    """U-Boot on ARM as it comes, the stick on USB: it hands over a device
    tree and SMBIOS, no ACPI, and the stick saves them and says so."""
    boot_stick_without_acpi(scenario, scenario.stick())


def test_stick_without_acpi(scenario):
    """AAVMF on a machine described by a device tree alone (acpi=off)."""
    boot_stick_without_acpi(scenario, scenario.stick(), extra_args=["-machine", "acpi=off"])


def application_lines(output, app):
    """What an application started by U-Boot's bootefi printed: the lines
    after U-Boot names it."""
    lines = console_lines(output)
    starts = [index for index, line in enumerate(lines) if line == f"Booting /{app}"]
    check(len(starts) == 1, f"U-Boot did not start {app}:\n{output}")
    return lines[starts[0] + 1:]


def boot_uboot_as_it_comes(scenario, usb, at_prompt=None):
    """Boots x86 U-Boot with the stick usb and checks its handover. Nothing
    is typed, unless at_prompt is given: then it is called with the guest at
    U-Boot's prompt, and U-Boot boots on with "boot", as the autoboot would.
    Returns the console lines of the stick's scripts, the boot's whole
    console, the report and the tables guest memory holds, and what
    at_prompt returned."""
    with scenario.boot([usb]) as machine:
        typed = None
        if at_prompt:
            machine.uboot_prompt()
            typed = at_prompt(machine)
        console = machine.boot(timeout=240, autoboot=True, countdown=True)
        check_uboot_handover(machine)
        lines = script_lines(machine, console)
        memory = acpi_model.GuestMemory(machine)
        report = acpi_model.expected_report(memory)
        tables = smbios_model.captured(memory)
        transcript = machine.transcript()
        machine.power_off()
    return lines, transcript, report, tables, typed


def check_uboot_stick(scenario, bootefi):
    """U-Boot on x86, whose RSDP is revision 0 with an RSDT only, the stick
    on USB. With bootefi, AcpiCapture started by bootefi, without a shell,
    first saves \\acpi\\1 on the stick. U-Boot then boots as it would by
    itself, its own bootargs and all, and the stick's shell runs both
    applications, the report stopping after the XSDT address and the
    capture saving the next folder; report.txt and the folders on the stick
    hold what guest memory holds."""
    arch = scenario.firmware.arch
    app = stick.CAPTURE_NAME[arch]
    usb = scenario.stick()
    at_prompt = None
    if bootefi:
        def at_prompt(machine):
            return machine.uboot(f"usb start; load usb 0:1 ${{kernel_addr_r}} {app};"
                                 f" bootefi ${{kernel_addr_r}}", timeout=120)
    console, transcript, report, tables, started = boot_uboot_as_it_comes(scenario, usb,
                                                                          at_prompt)
    number = 1
    if bootefi:
        check_matching(application_lines(started, app),
                       expected_console(tables, saved_line(tables, 1)),
                       "what bootefi's run printed")
        number = 2
    lines = report.lines()
    check(sum(line.startswith("Found table:") for line in lines) == 1
          and lines[-1] == "XSDT address= [0x0]" and "Revision [0]" in lines,
          "U-Boot's one RSDP is not of revision 0:\n" + "\n".join(lines))
    tree = guest.read_volume_tree(usb.fat)
    check_matching(console, [
        machine_line(arch),
        *lines,
        *expected_console(tables, saved_line(tables, number)),
        *stick_closing(volume_folder(tree, number), number, dsdt="dsdt.dat"),
    ], "what the stick shows")
    check(console_lines(tree.get("report.txt", b"").decode("latin-1")) == lines,
          "report.txt is not the report")
    check("dsdt.aml" not in tree, "a dsdt.aml on the stick, from an RSDP without an XSDT")
    check_folders(tree, tables, tuple(range(1, number + 1)), scenario.folder)
    check_stick_run(transcript, console, tree, number)


def test_uboot_stick(scenario):
    """U-Boot's bootefi runs AcpiCapture, then the stick runs as it comes."""
    check_uboot_stick(scenario, bootefi=True)


def test_uboot_defaults(scenario):
    """U-Boot as it comes, nothing typed: the stick runs to its end."""
    check_uboot_stick(scenario, bootefi=False)


def test_uboot_read_only(scenario):
    """U-Boot as it comes with a write-protected stick on USB: the report
    and the tables on the screen, no line naming a file as saved, and the
    user told that nothing could be saved."""
    usb = scenario.stick(readonly=True)
    before = guest.read_volume_tree(usb.fat)
    console, transcript, report, tables, _ = boot_uboot_as_it_comes(scenario, usb)
    # U-Boot's FAT writer says so itself each time a write fails.
    lines = [line for line in console if line not in UBOOT_WRITE_ERRORS]
    check_matching(lines, [
        WRITE_PROTECTED_OPENING,
        machine_line(scenario.firmware.arch),
        *report.lines(),
        *expected_console(tables, UBOOT_WRITE_PROTECTED_LINE, saving=False),
        DONE_LINES["write-protected"],
    ], "what a write-protected stick shows under U-Boot")
    check_stick_run(transcript, lines, before, 1)
    check(guest.read_volume_tree(usb.fat) == before, "the write-protected stick changed")
