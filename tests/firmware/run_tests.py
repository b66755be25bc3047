"""Runs the applications on real firmware under QEMU: OVMF IA32, OVMF X64,
AAVMF and U-Boot, one boot per scenario (or one for the scenarios of
SHARED_BOOT on each firmware) and several boots at once, and checks what
they print and save against the guest's own memory as QEMU holds it.

Usage: run_tests.py BUILD_DIR [SCENARIO...]   (a scenario is named ARCH/NAME)
"""

import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                                "usb"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz"))

import acpi_model  # noqa: E402
from checks import Failure, acpi_table, check, check_lines, console_lines  # noqa: E402
from broken_tables import test_broken_tables  # noqa: E402
import capture_model  # noqa: E402
import capture_tests  # noqa: E402
import guest  # noqa: E402
import secureboot_tests  # noqa: E402
import smbios_model  # noqa: E402
import smbios_tests  # noqa: E402
import stick  # noqa: E402
import tpm_tests  # noqa: E402

OUTPUT_DIR = os.path.join("build", "firmware-tests")
IMAGES = stick.IMAGE_NAME
STICK_IMAGE = "AcpiReport-usb.img"
# OVMF publishes an ACPI 1.0 and an ACPI 2.0 entry, AAVMF the 2.0 one only.
ACPI_ENTRIES = {"ia32": 2, "x64": 2, "aa64": 1}
FOUR_GIB = 1 << 32
FULL_STICK_FREE = 4096


class Scenario:
    """One boot on one firmware: a work folder, its volumes and the guest,
    or its turn at the guest of a SharedBoot."""

    def __init__(self, name, firmware, build, shared=None):
        self.name = name
        self.firmware = firmware
        self.build = build
        self.shared = shared
        self.app = IMAGES[firmware.arch]
        self.image = os.path.join(build, self.app)
        self.folder = os.path.join(OUTPUT_DIR, firmware.arch, name)
        os.makedirs(self.folder, exist_ok=True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def file(self, name, data):
        """Writes data (bytes) to a file of that name in the work folder; returns its path."""
        path = self.path(name)
        with open(path, "wb") as out:
            out.write(data)
        return path

    def volume(self, name, files=None, readonly=False):
        """A volume holding the application, files, and a marker file of its
        own name by which the guest's shell tells it apart."""
        image = self.path(name + ".img")
        marker = self.file(name + ".tag", (name + "\n").encode("ascii"))
        guest.make_fat_image(image, {self.app: self.image, name + ".tag": marker,
                                     **(files or {})})
        return guest.Volume(image, readonly)

    def stick(self, bootindex=None, readonly=False):
        """A copy of the USB stick image for this boot alone, plugged in as a USB stick."""
        image = self.path("stick.img")
        shutil.copyfile(os.path.join(self.build, STICK_IMAGE), image)
        return guest.Volume(image, readonly, usb=True, offset=stick.PARTITION_OFFSET,
                            bootindex=bootindex)

    def boot(self, volumes, extra_args=(), memory_mib=None):
        if self.shared:
            return self.shared.join(self, volumes, extra_args, memory_mib)
        return guest.Guest(secureboot_tests.boot_firmware(self), volumes,
                           [*smbios_tests.boot_arguments(self), *extra_args], memory_mib,
                           log_path=self.path("console.log"), tpm=tpm_tests.has_tpm(self))


class SharedBoot:
    """One boot of a firmware that several scenarios take in turn. Each asks
    for its volumes and QEMU arguments through Scenario.boot, as for a boot
    of its own, and is given a Turn in place of a Guest. Once every one has
    asked (or ended without asking), the guest starts with all the volumes,
    in the scenarios' order, and all the arguments, and boots to the shell;
    each scenario's boot() returns when its turn comes, and its power_off()
    ends its turn and returns once the last has powered the guest off."""

    def __init__(self, firmware, names, folder):
        self.firmware = firmware
        self.order = names
        self.folder = folder
        self.guest = None
        self._changed = threading.Condition()
        self._asked = {}  # name: (scenario, volumes, extra_args, memory_mib)
        self._ended = set()  # the scenarios whose turn is over, or that never asked
        self._turn = None
        self._booted = None  # what the guest's boot() returned
        self._failed = None  # the GuestError that ended the boot before the turns
        self._powered_off = None  # True, or the GuestError of the power-off

    def join(self, scenario, volumes, extra_args, memory_mib):
        with self._changed:
            self._asked[scenario.name] = (scenario, list(volumes), list(extra_args), memory_mib)
            self._changed.notify_all()
        return Turn(self, scenario.name)

    def end(self, name):
        """Ends a scenario's turn, or its part in the boot before its turn."""
        with self._changed:
            self._ended.add(name)
            self._changed.notify_all()

    def wait_turn(self, name):
        with self._changed:
            self._changed.wait_for(lambda: self._turn == name or self._failed
                                   or self._powered_off)
            if self._failed:
                raise self._failed
            if self._turn != name:
                raise guest.GuestError(f"the boot ended before the turn of {name}")
            return self._booted

    def wait_power_off(self, name):
        self.end(name)
        with self._changed:
            self._changed.wait_for(lambda: self._powered_off)
            if isinstance(self._powered_off, guest.GuestError):
                raise self._powered_off

    def run(self):
        """Boots once every scenario has asked or ended, gives each that
        asked its turn in order, then powers off."""
        with self._changed:
            self._changed.wait_for(lambda: all(name in self._asked or name in self._ended
                                               for name in self.order))
            asking = [name for name in self.order if name in self._asked]
        if not asking:
            return
        try:
            firmware, volumes, arguments, memory_mib, tpm = self._arguments(asking)
            self.guest = guest.Guest(firmware, volumes, arguments, memory_mib,
                                     log_path=os.path.join(self.folder, "console.log"), tpm=tpm)
            with self.guest as machine:
                self._booted = machine.boot()
                for name in asking:
                    with self._changed:
                        self._turn = name
                        self._changed.notify_all()
                        self._changed.wait_for(lambda: name in self._ended)
                try:
                    machine.power_off()
                    powered_off = True
                except guest.GuestError as error:
                    powered_off = error
        except Exception as error:  # a GuestError, or a fault of the harness itself
            with self._changed:
                self._failed = error
                self._changed.notify_all()
            return
        with self._changed:
            self._turn = None
            self._powered_off = powered_off
            self._changed.notify_all()

    def _arguments(self, asking):
        """The firmware, volumes, QEMU arguments, memory size and TPM of the
        boot: each scenario's, with the arguments every boot of them gets
        once, the one variable store a scenario asks for in place of the
        firmware's own, and a TPM when one of them wants it."""
        volumes, every_boot, extra_args, sizes, stores = [], [], [], set(), set()
        tpm = False
        for name in asking:
            scenario, own_volumes, own_arguments, memory_mib = self._asked[name]
            firmware = secureboot_tests.boot_firmware(scenario)
            if firmware != self.firmware:
                stores.add(firmware)
            tpm |= tpm_tests.has_tpm(scenario)
            volumes += own_volumes
            arguments = smbios_tests.boot_arguments(scenario)
            for pair in zip(arguments[::2], arguments[1::2]):
                if pair not in every_boot:
                    every_boot.append(pair)
            extra_args += own_arguments
            sizes.add(memory_mib)
        images = [os.path.basename(volume.image) for volume in volumes]
        twice = sorted({image for image in images if images.count(image) > 1})
        if twice:
            raise guest.GuestError(f"volumes of one name, {', '.join(twice)}, in one boot:"
                                   " find_volumes cannot tell their markers apart")
        if len(sizes) > 1:
            raise guest.GuestError(f"memory sizes {sorted(sizes, key=str)} asked for one boot")
        if len(stores) > 1:
            raise guest.GuestError("variable stores of their own asked for one boot: "
                                   + ", ".join(sorted(store.variables for store in stores)))
        firmware = stores.pop() if stores else self.firmware
        return (firmware, volumes, [item for pair in every_boot for item in pair] + extra_args,
                sizes.pop(), tpm)


class Turn:
    """A scenario's turn at the guest of a SharedBoot, used as its own Guest."""

    def __init__(self, shared, name):
        self._shared = shared
        self._name = name

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._shared.end(self._name)
        return False

    def boot(self):
        """Waits for this scenario's turn at the booted guest; returns what
        the boot returned."""
        return self._shared.wait_turn(self._name)

    def power_off(self):
        self._shared.wait_power_off(self._name)

    def __getattr__(self, name):
        return getattr(self._shared.guest, name)


def run_report(scenario, machine, volume):
    """Runs the application from the shell's volume; returns its lines."""
    output, status = machine.run_application(volume, scenario.app)
    check(status == "0x0", f"exit status {status!r} from {volume}:, expected 0x0")
    return console_lines(output)


def read_expected(scenario, machine):
    """The expected report and the bytes of the DSDT it saves, read from guest
    memory while the guest runs (the serial console makes a whole DSDT take
    seconds)."""
    memory = acpi_model.GuestMemory(machine)
    report = acpi_model.expected_report(memory)
    entries = sum(line.startswith("Found table:") for line in report.lines())
    check(entries == ACPI_ENTRIES[scenario.firmware.arch],
          f"{entries} ACPI entries in the configuration table")
    check(report.saved, "the FADT names no DSDT")
    return memory, report, acpi_model.table_bytes(memory, report.saved[-1])


def check_saved(volume, dsdt):
    saved = guest.read_volume_file(volume.fat, "dsdt.aml")
    check(saved is not None, f"no dsdt.aml on {volume.image}")
    check(saved == dsdt, f"dsdt.aml ({len(saved)} bytes) on {volume.image} is not the DSDT in"
                         f" guest memory ({len(dsdt)} bytes)")
    return saved


def check_disassembles(scenario, saved):
    check(saved[:4] == b"DSDT", "the saved table is a DSDT")
    check(sum(saved) % 256 == 0, "the saved DSDT's checksum does not add up to 0")
    listing = guest.disassemble(saved, scenario.folder)
    check("DefinitionBlock" in listing, "iasl's listing holds no DefinitionBlock")


def filled_volume(scenario, name, free, files=None):
    """A volume of name, holding files, filled up to free bytes."""
    volume = scenario.volume(name, files)
    filler = scenario.file(name + "-filler.bin",
                           b"\xEE" * (guest.free_bytes(volume.image) - free))
    subprocess.run(["mcopy", "-i", volume.image, filler, "::/FILLER.BIN"], check=True)
    check(guest.free_bytes(volume.image) == free, f"the {name} volume keeps {free} bytes free")
    return volume


def test_volumes(scenario):
    """The application run from each of several volumes in one boot: it saves
    on its own volume, never on the first one; a read-only volume, a full one
    and an older longer dsdt.aml each get what they should. AcpiCapture runs
    from the read-only and the full volume too."""
    old_file = scenario.file("old-dsdt.aml", b"\xEE" * 65536)
    kept_file = scenario.file("kept-dsdt.aml",
                              b"DSDT of the first volume's own, to be left alone\n" * 20)
    first = scenario.volume("first", {"dsdt.aml": kept_file})
    own = scenario.volume("own")
    capture = stick.CAPTURE_NAME[scenario.firmware.arch]
    with_capture = {capture: os.path.join(scenario.build, capture)}
    readonly = scenario.volume("readonly", with_capture, readonly=True)
    full = filled_volume(scenario, "full", 512)
    # Room for AcpiCapture's folders, not for its files: with no room for a
    # folder, OVMF's FAT driver fails the create but leaves the folder's
    # entry behind, with no cluster of its own, which leads back to the root.
    nearly_full = filled_volume(scenario, "nearlyfull", FULL_STICK_FREE, with_capture)
    longer = scenario.volume("longer", {"dsdt.aml": old_file})
    volumes = {"first": first, "own": own, "readonly": readonly, "full": full, "longer": longer,
               "nearlyfull": nearly_full}
    before = guest.read_volume_tree(first.fat)

    with scenario.boot(list(volumes.values())) as machine:
        machine.boot()
        names = machine.find_volumes([name + ".tag" for name in volumes])
        check(names["first.tag"] == "fs0", f"the first disk is {names['first.tag']}:")
        runs = {name: machine.run_application(names[name + ".tag"], scenario.app)
                for name in ("own", "readonly", "full", "longer")}
        captures = {name: machine.run_application(names[name + ".tag"], capture)
                    for name in ("readonly", "nearlyfull")}
        memory, report, dsdt = read_expected(scenario, machine)
        tables = smbios_model.captured(memory)
        machine.power_off()

    # The report ends with the status of the save that failed: EFI_WRITE_PROTECTED
    # (8) on the read-only volume, EFI_VOLUME_FULL (11) on the full one. IA32's
    # shell shows it with its error bit, the 64-bit shells its code alone.
    def shown(code):
        return f"0x{code | 0x80000000:X}" if scenario.firmware.arch == "ia32" else f"0x{code:X}"
    expected = {"own": "0x0", "readonly": shown(8), "full": shown(11), "longer": "0x0"}
    for name, (_, status) in runs.items():
        check(status.upper() == expected[name].upper(),
              f"exit status {status!r} from the {name} volume, expected {expected[name]}")
    printed = {name: console_lines(output) for name, (output, _) in runs.items()}
    check_lines(printed["own"], report.lines(), "the report from its own volume")
    check_disassembles(scenario, check_saved(own, dsdt))
    check(guest.read_volume_tree(first.fat) == before, "the first volume's files changed")
    check_lines(printed["readonly"], report.lines("Open error "), "the report from a read-only volume")
    check("DSDT.AML" not in guest.volume_files(readonly.image), "dsdt.aml on a read-only volume")
    check_lines(printed["full"], report.lines("Write error "), "the report from a full volume")
    # A file that could not be written whole is deleted, not left empty or cut short.
    check("DSDT.AML" not in guest.volume_files(full.fat), "dsdt.aml left on the full volume")
    check(len(dsdt) < 65536, "the DSDT is shorter than the old file")
    check_lines(printed["longer"], report.lines(), "the report over an older longer file")
    check_saved(longer, dsdt)
    check_capture_on_failing_volumes(captures, tables, readonly, nearly_full, shown(8),
                                     scenario.firmware.arch)


def check_capture_on_failing_volumes(captures, tables, readonly, full, write_protected, arch):
    """AcpiCapture on the read-only volume: its table lines, the folder it
    cannot make, EFI_WRITE_PROTECTED and nothing written; on the nearly full
    one: its table lines, an error status, and no file left that is not
    whole."""
    output, status = captures["readonly"]
    check(status.upper() == write_protected.upper(),
          f"AcpiCapture's status {status!r} on the read-only volume, expected {write_protected}")
    capture_tests.check_matching(console_lines(output), capture_tests.expected_console(
        tables, capture_tests.folder_refused_line(8, arch),
        saving=False), "what AcpiCapture printed on the read-only volume")
    check(not any(path.startswith("acpi") for path in guest.read_volume_tree(readonly.fat)),
          "AcpiCapture wrote on the read-only volume")

    output, status = captures["nearlyfull"]
    check(status != "0x0", "AcpiCapture's status on the full volume is 0x0")
    # Its folder is made: the table lines name their files.
    lines = capture_tests.expected_console(tables, None)[:-1]
    printed = console_lines(output)
    capture_tests.check_matching(printed[:len(lines)], lines,
                                 "AcpiCapture's table lines on the full volume")
    check(any(line.startswith("AcpiCapture: cannot write ") for line in printed[len(lines):]),
          f"AcpiCapture names no file it could not write on the full volume: {printed[-3:]}")
    expected = capture_model.expected_files(tables)
    for path, data in guest.read_volume_tree(full.fat).items():
        name = os.path.basename(path)
        if not path.startswith("acpi" + os.sep):
            continue
        check(data, f"{path} is left empty on the full volume")
        if name in expected:
            check(data == expected[name], f"{path} is left partial on the full volume")


def test_high_memory(scenario):
    """6 GiB of memory: AAVMF then puts the system table and every ACPI table
    above 4 GiB, and its FADT gives only X_DSDT."""
    disk = scenario.volume("disk")
    with scenario.boot([disk], memory_mib=6144) as machine:
        machine.boot()
        printed = run_report(scenario, machine, machine.find_volumes(["disk.tag"])["disk.tag"])
        memory, report, dsdt = read_expected(scenario, machine)
        if scenario.firmware.arch == "aa64":
            fadt = next(int(line.split("@[")[1].rstrip("]"), 16) for line in report.lines()
                        if ": [FACP] @[" in line)
            check(fadt >= FOUR_GIB and report.saved[-1] >= FOUR_GIB,
                  "AAVMF's tables lie above 4 GiB with 6 GiB of memory")
            check(memory.u32(fadt + 40) == 0, "AAVMF's FADT gives only X_DSDT")
        machine.power_off()
    check_lines(printed, report.lines(), "the report")
    check_saved(disk, dsdt)


def test_extra_tables(scenario):
    """Tables handed to the guest by QEMU are listed too, with their own bytes."""
    extra = {
        "TST1": acpi_table(b"TST1", bytes(range(64))),
        # A signature byte above 0x7E shows as '?' on the serial console.
        "T?ST": acpi_table(b"T\xC9ST", b"\x01" * 20),
    }
    arguments = []
    for index, table in enumerate(extra.values()):
        arguments += ["-acpitable", f"file={scenario.file(f'extra{index}.bin', table)}"]

    disk = scenario.volume("disk")
    with scenario.boot([disk], extra_args=arguments) as machine:
        machine.boot()
        printed = run_report(scenario, machine, machine.find_volumes(["disk.tag"])["disk.tag"])
        memory, report, _ = read_expected(scenario, machine)
        for name, table in extra.items():
            lines = [line for line in report.lines() if f": [{name}] @[" in line]
            check(len(lines) == 1, f"the XSDT lists {len(lines)} tables {name}, expected 1")
            address = int(lines[0].split("@[")[1].rstrip("]"), 16)
            check(memory.read(address, len(table)) == table, f"table {name} differs in memory")
        machine.power_off()
    check_lines(printed, report.lines(), "the report")


class StickRun:
    """One boot from the stick, its script run to the end with nothing
    typed: the script's lines, the whole console, the handles that carry a
    file system in the firmware's order, the expected report and DSDT, and
    the tables AcpiCapture is to save."""

    def __init__(self, scenario, volumes, extra_args=()):
        with scenario.boot(volumes, extra_args) as machine:
            console = machine.boot(timeout=240)
            capture_tests.check_launcher(machine)
            self.lines = capture_tests.script_lines(machine, console)
            self.file_systems = machine.run("dh -p SimpleFileSystem")
            memory, self.report, self.dsdt = read_expected(scenario, machine)
            self.tables = smbios_model.captured(memory)
            self.transcript = machine.transcript()
            machine.power_off()

    def check(self, tree, number=1):
        """What every run of the stick must show, tree being the stick's
        files after it."""
        capture_tests.check_stick_run(self.transcript, self.lines, tree, number)


def check_stick_results(scenario, usb, run):
    """The report on the screen, then AcpiCapture's lines, between the
    script's own lines; the same report in report.txt, the DSDT in dsdt.aml
    and the tables in \\acpi\\1, all on the stick."""
    report, tables = run.report, run.tables
    tree = guest.read_volume_tree(usb.fat)
    capture_tests.check_matching(run.lines, [
        capture_tests.machine_line(scenario.firmware.arch),
        *report.lines(),
        *capture_tests.expected_console(tables, capture_tests.saved_line(tables, 1)),
        *capture_tests.stick_closing(capture_tests.volume_folder(tree, 1), 1),
    ], "what the stick shows")
    saved = guest.read_volume_file(usb.fat, "report.txt")
    check(saved is not None, "no report.txt on the stick")
    try:
        text = saved.decode("ascii")
    except UnicodeDecodeError:
        raise Failure(f"report.txt is not ASCII: {saved[:64]!r}") from None
    check_lines(console_lines(text), report.lines(), "report.txt")
    check_disassembles(scenario, check_saved(usb, run.dsdt))
    capture_tests.check_folders(tree, tables, (1,), scenario.folder)
    run.check(tree)


def test_usb_stick(scenario):
    """The stick on a machine with no other disk: the firmware boots its
    shell, whose startup.nsh runs the report and the capture of this
    architecture. On x86 the firmware also gets an MSDM, which the stick
    says never to attach."""
    usb = scenario.stick()
    extra = []
    if scenario.firmware.arch in ("ia32", "x64"):
        extra = ["-acpitable", "file=" + capture_tests.msdm_file(scenario.folder)]
    check_stick_results(scenario, usb, StickRun(scenario, [usb], extra))


def test_usb_read_only(scenario):
    """A write-protected stick: the report and the tables on the screen, and
    the user told that nothing could be saved."""
    usb = scenario.stick(readonly=True)
    before = guest.read_volume_tree(usb.fat)
    run = StickRun(scenario, [usb])
    capture_tests.check_matching(run.lines, [
        capture_tests.WRITE_PROTECTED_OPENING,
        capture_tests.machine_line(scenario.firmware.arch),
        *run.report.lines("Open error "),
        *capture_tests.expected_console(run.tables, capture_tests.WRITE_PROTECTED_LINE,
                                        saving=False),
        capture_tests.DONE_LINES["write-protected"],
    ], "what a write-protected stick shows")
    run.check(before)


def test_usb_full(scenario):
    """A stick with 4 KiB free: room for report.txt, not for dsdt.aml. The
    report says so, no dsdt.aml is left, and the script's closing lines say
    the same; AcpiCapture saves what fits and the script names its folder
    and status."""
    usb = scenario.stick()
    filler = scenario.file("filler.bin", b"\xEE" * (guest.free_bytes(usb.fat) - FULL_STICK_FREE))
    subprocess.run(["mcopy", "-i", usb.fat, filler, "::/FILLER.BIN"], check=True)
    check(guest.free_bytes(usb.fat) == FULL_STICK_FREE,
          f"the stick has {guest.free_bytes(usb.fat)} bytes free, not {FULL_STICK_FREE}")
    run = StickRun(scenario, [usb])
    report, tables, console = run.report, run.tables, run.lines
    check(len(run.dsdt) > FULL_STICK_FREE, "the DSDT fits on the full stick")
    opening = [capture_tests.machine_line(scenario.firmware.arch),
               *report.lines("Write error "),
               *(capture_tests.table_line(table) for table in tables),
               *tables.other_lines()]
    closing = [capture_tests.STICK_RESULTS, capture_tests.DSDT_LINES[None],
               re.compile(re.escape("AcpiReport: the tables were not all saved in acpi\\1"
                                    " (status 0x") + r"[0-9A-F]+; see above\)$"),
               capture_tests.DONE_LINES["partly"]]
    # Which of the capture's files fit depends on the file system's own
    # bookkeeping: between, only AcpiCapture's lines on what it wrote.
    between = len(console) - len(opening) - len(closing)
    check(between >= 1, "the stick shows too few lines:\n" + "\n".join(console))
    capture_tests.check_matching(
        console, [*opening, *[re.compile(r"^AcpiCapture: ")] * between, *closing],
        "what a full stick shows")
    tree = guest.read_volume_tree(usb.fat)
    run.check(tree)
    check("dsdt.aml" not in tree,
          f"a dsdt.aml of {len(tree.get('dsdt.aml', b''))} bytes on the full stick")
    check_lines(console_lines(tree.get("report.txt", b"").decode("latin-1")),
                report.lines("Write error "), "report.txt")


# The internal disk's partition, as the firmware's device paths show it.
INTERNAL_PARTITION = "6A1C3F0E-95B2-4D7A-8E14-3C5B7D9F0A26"


def test_usb_internal_disk(scenario):
    """A machine whose internal disk is its first boot option and its first
    volume, holding a dsdt.aml of its own: the results go to the stick and
    the disk keeps every byte of its files."""
    arch = scenario.firmware.arch
    not_an_image = scenario.file("not-an-image.efi", b"The firmware tries this disk first,"
                                 b" fails to load this and moves on.\n")
    own_dsdt = scenario.file("own-dsdt.aml",
                             b"A patched DSDT the machine loads at boot, to be left alone\n" * 20)
    marker = scenario.file("internal.tag", b"internal\n")
    disk_image = scenario.path("internal.img")
    stick.copy_to(stick.make_disk(disk_image, "INTERNAL", INTERNAL_PARTITION), {
        "EFI/BOOT/" + stick.BOOT_FILE[arch]: not_an_image,
        "dsdt.aml": own_dsdt,
        "internal.tag": marker,
    })
    internal = guest.Volume(disk_image, offset=stick.PARTITION_OFFSET, bootindex=0)
    usb = scenario.stick(bootindex=1)
    before = guest.read_volume_tree(internal.fat)

    run = StickRun(scenario, [internal, usb])
    handles = [line for line in run.file_systems.splitlines() if "SimpleFileSystem" in line
               and "DevicePath" in line]
    # The shell shows the end of each device path, which ends in the partition's GUID.
    check(handles and INTERNAL_PARTITION[-12:] in handles[0].upper(),
          f"the internal disk's volume is not the firmware's first:\n{run.file_systems}")
    check_stick_results(scenario, usb, run)
    check(guest.read_volume_tree(internal.fat) == before, "the internal disk's files changed")


# Every scenario on every firmware it applies to: -acpitable is x86 only, the
# large machine is for the 64-bit firmwares, and the write-protected stick
# takes the same path through startup.nsh on each. The longest boots come
# first, so that fewer cores than guests are not left waiting on one at the
# end.
SCENARIOS = {
    "broken-tables": (test_broken_tables, ("ia32", "x64", "aa64")),
    "capture": (capture_tests.test_capture, ("x64", "ia32", "aa64")),
    "volumes": (test_volumes, ("ia32", "x64", "aa64")),
    "extra-tables": (test_extra_tables, ("ia32", "x64")),
    # The stick under U-Boot as it comes, on USB.
    "uboot-stick": (capture_tests.test_uboot_stick, ("uboot-ia32", "uboot-x64")),
    "uboot-stick-no-acpi": (capture_tests.test_uboot_arm_stick, ("uboot-aa64",)),
    "uboot-defaults": (capture_tests.test_uboot_defaults, ("uboot-ia32", "uboot-x64")),
    "uboot-read-only": (capture_tests.test_uboot_read_only, ("uboot-x64",)),
    "high-memory": (test_high_memory, ("x64", "aa64")),
    "usb-stick": (test_usb_stick, ("ia32", "x64", "aa64")),
    "usb-internal-disk": (test_usb_internal_disk, ("ia32", "x64", "aa64")),
    "usb-read-only": (test_usb_read_only, ("x64",)),
    "usb-full": (test_usb_full, ("x64",)),
    # The stick without ACPI.
    "usb-no-acpi": (capture_tests.test_stick_without_acpi, ("aa64",)),
    # Secure Boot on, with no shell: the signed image booted, the unsigned refused.
    "secureboot-enforcing": (secureboot_tests.test_enforcing, ("x64", "aa64")),
}


# These scenarios, which only run the shell's commands, share one boot of
# each firmware: they take the shell in this order, their volumes in the
# same order. Another joins by being named here, if it asks for its boot
# with Scenario.boot as for one of its own, calls boot() with no arguments,
# finds its volumes by their markers, leaves guest memory as those after it
# need it, and reads its volumes after power_off(); not if it needs other
# memory than the rest. volumes wants its first disk to be the shell's fs0,
# so the boot holds at most 14 volumes: the shell orders them by their
# device paths as text, and Pci(0x10,0x0) comes before Pci(0x2,0x0).
# broken-tables, with 11 volumes, boots on its own.
SHARED_BOOT = ("volumes", "capture", "extra-tables")


def all_scenarios():
    return [f"{arch}/{name}" for name, (_, archs) in SCENARIOS.items() for arch in archs]


def boots(names):
    """The boots that run the scenarios names: a list of names each, in the
    order of each boot's first scenario in names."""
    grouped = {}
    for full_name in names:
        arch, name = full_name.split("/")
        key = arch if name in SHARED_BOOT else full_name
        grouped.setdefault(key, []).append(full_name)
    return [sorted(group, key=lambda full_name: SHARED_BOOT.index(full_name.split("/")[1]))
            if len(group) > 1 else group for group in grouped.values()]


def run_one(full_name, scenario):
    started = time.monotonic()
    try:
        SCENARIOS[scenario.name][0](scenario)
        return full_name, None, time.monotonic() - started
    except (Failure, guest.GuestError, RuntimeError) as error:
        return full_name, str(error), time.monotonic() - started
    except Exception:  # a fault of the harness itself
        return full_name, traceback.format_exc(), time.monotonic() - started
    finally:
        if scenario.shared:
            scenario.shared.end(scenario.name)


def run_boot(names, build):
    """Runs the scenarios of one boot; returns their results in order."""
    arch = names[0].split("/")[0]
    firmware = guest.FIRMWARES[arch]
    if len(names) == 1:
        return [run_one(names[0], Scenario(names[0].split("/")[1], firmware, build))]
    shared = SharedBoot(firmware, [name.split("/")[1] for name in names],
                        os.path.join(OUTPUT_DIR, arch, "shared"))
    os.makedirs(shared.folder, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(len(names)) as turns:
        results = [turns.submit(run_one, full_name,
                                Scenario(full_name.split("/")[1], firmware, build, shared))
                   for full_name in names]
        shared.run()
        return [result.result() for result in results]


def main():
    started = time.monotonic()
    build = sys.argv[1]
    names = sys.argv[2:] or all_scenarios()
    planned = boots(names)
    # Part of each boot waits on the serial console rather than the processor,
    # so a few more guests than cores keep the cores busy.
    workers = min(len(planned), len(os.sched_getaffinity(0)) + 2)
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for group in pool.map(lambda boot: run_boot(boot, build), planned):
            shared = ", in one boot" if len(group) > 1 else ""
            for name, error, seconds in group:
                if error:
                    failed += 1
                    print(f"FAIL {name} ({seconds:.1f} s{shared})\n{error}\n", flush=True)
                else:
                    print(f"ok   {name} ({seconds:.1f} s{shared})", flush=True)
    print(f"{len(names) - failed} of {len(names)} firmware scenarios passed, in {len(planned)}"
          f" boots and {time.monotonic() - started:.1f} s (console logs in {OUTPUT_DIR})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
