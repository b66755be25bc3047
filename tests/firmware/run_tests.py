"""Runs the application on real firmware, OVMF IA32 under QEMU, one boot per
scenario and several boots at once, and checks what it prints against the
guest's own memory as the shell's dmem shows it.

Usage: run_tests.py IMAGE [SCENARIO...]
"""

import concurrent.futures
import difflib
import os
import struct
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import acpi_model  # noqa: E402
import guest  # noqa: E402

OUTPUT_DIR = os.path.join("build", "firmware-tests")
APP = "AcpiReport.efi"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_lines(actual, expected, what):
    if actual != expected:
        diff = "\n".join(difflib.unified_diff(expected, actual, "expected", "printed", lineterm=""))
        raise Failure(f"{what} differs from the guest's memory:\n{diff}")


class Scenario:
    """One boot: a work folder, its volumes and the guest."""

    def __init__(self, name, image):
        self.name = name
        self.image = image
        self.folder = os.path.join(OUTPUT_DIR, name)
        os.makedirs(self.folder, exist_ok=True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def volume(self, name, files=None, readonly=False):
        image = self.path(name)
        guest.make_fat_image(image, {APP: self.image, **(files or {})})
        return guest.Volume(image, readonly)

    def boot(self, volumes, extra_args=()):
        return guest.Guest(volumes, extra_args, log_path=self.path("console.log"))


def run_report(machine):
    """Runs the application from the first volume; returns its lines."""
    output, status = machine.run_from_first_volume(APP)
    check(status == "0x0", f"exit status {status!r}, expected 0x0")
    return output.replace("\r\n", "\n").split("\n")[:-1] if output else []


def boot_and_report(scenario, volumes, writer_line=None, extra_args=(), inspect=None,
                    saves=True):
    """Boots, runs the report and checks every line against the guest's memory.

    Returns the expected report and, when the scenario saves the DSDT, the
    bytes of the last DSDT saved, both read from guest memory before the
    guest powers off (the serial console makes a whole DSDT take seconds).
    inspect, when given, is called with the guest memory and the report while
    the guest still runs.
    """
    with scenario.boot(volumes, extra_args) as machine:
        machine.boot()
        printed = run_report(machine)
        memory = acpi_model.GuestMemory(machine)
        report = acpi_model.expected_report(memory, writer_line)
        check(report.saved, "the FADT names no DSDT")
        dsdt = acpi_model.table_bytes(memory, report.saved[-1]) if saves else None
        if inspect:
            inspect(memory, report)
        machine.power_off()
    check(sum(line.startswith("Found table:") for line in report.lines) == 2,
          "OVMF publishes both an ACPI 1.0 and an ACPI 2.0 entry")
    check_lines(printed, report.lines, "the report")
    return report, dsdt


def check_saved(volume, dsdt):
    saved = guest.read_volume_file(volume.image, "dsdt.aml")
    check(saved is not None, f"no dsdt.aml on {volume.image}")
    check(saved == dsdt, f"dsdt.aml ({len(saved)} bytes) is not the DSDT in guest memory"
                         f" ({len(dsdt)} bytes)")
    return saved


def test_default_machine(scenario):
    """The whole report on OVMF's own tables, and the DSDT it saves."""
    disk = scenario.volume("disk.img")
    _, dsdt = boot_and_report(scenario, [disk])
    saved = check_saved(disk, dsdt)
    check(saved[:4] == b"DSDT", "the saved table is a DSDT")
    check(sum(saved) % 256 == 0, "the saved DSDT's checksum does not add up to 0")
    listing = guest.disassemble(saved, scenario.folder)
    check("DefinitionBlock" in listing, "iasl's listing holds no DefinitionBlock")


def test_read_only_volume(scenario):
    """A write-protected volume: the file does not open, the report goes on."""
    disk = scenario.volume("disk.img", readonly=True)
    boot_and_report(scenario, [disk], writer_line="Open error ", saves=False)
    check("DSDT.AML" not in guest.volume_files(disk.image), "dsdt.aml appeared on a read-only volume")


def test_full_volume(scenario):
    """A volume with less room than the table: the write fails, the report goes on."""
    disk = scenario.volume("disk.img")
    filler = scenario.path("filler.bin")
    with open(filler, "wb") as junk:
        junk.write(b"\xEE" * (guest.free_bytes(disk.image) - 512))
    subprocess.run(["mcopy", "-i", disk.image, filler, "::/FILLER.BIN"], check=True)
    check(guest.free_bytes(disk.image) == 512, "the volume keeps one cluster free")
    boot_and_report(scenario, [disk], writer_line="Write error ", saves=False)


def test_existing_longer_file(scenario):
    """An older, longer dsdt.aml holds exactly the table afterwards."""
    old = scenario.path("old-dsdt.aml")
    with open(old, "wb") as junk:
        junk.write(b"\xEE" * 65536)
    disk = scenario.volume("disk.img", {"dsdt.aml": old})
    _, dsdt = boot_and_report(scenario, [disk])
    check(len(dsdt) < 65536, "the DSDT is shorter than the old file")
    check_saved(disk, dsdt)


def test_two_volumes(scenario):
    """With two volumes the file lands on exactly one of them."""
    disks = [scenario.volume("disk1.img"), scenario.volume("disk2.img")]
    _, dsdt = boot_and_report(scenario, disks)
    holding = [disk for disk in disks if "DSDT.AML" in guest.volume_files(disk.image)]
    check(len(holding) == 1, f"dsdt.aml on {len(holding)} volumes, expected on one")
    check_saved(holding[0], dsdt)


def make_table(signature, payload):
    """A whole ACPI table, header included, with a valid checksum."""
    length = 36 + len(payload)
    header = bytearray(struct.pack("<4sIBB6s8sI4sI", signature, length, 1, 0, b"ACPIRP",
                                   b"TESTTABL", 1, b"ARPT", 1))
    table = header + payload
    table[9] = (-sum(table)) & 0xFF
    return bytes(table)


def test_extra_tables(scenario):
    """Tables handed to the guest by QEMU are listed too, with their own bytes."""
    extra = {
        "TST1": make_table(b"TST1", bytes(range(64))),
        # A signature byte above 0x7E shows as '?' on the serial console.
        "T?ST": make_table(b"T\xC9ST", b"\x01" * 20),
    }
    arguments = []
    for index, table in enumerate(extra.values()):
        path = scenario.path(f"extra{index}.bin")
        with open(path, "wb") as out:
            out.write(table)
        arguments += ["-acpitable", f"file={path}"]

    def listed_with_their_bytes(memory, report):
        for name, table in extra.items():
            lines = [line for line in report.lines if f": [{name}] @[" in line]
            check(len(lines) == 1, f"the XSDT lists {len(lines)} tables {name}, expected 1")
            address = int(lines[0].split("@[")[1].rstrip("]"), 16)
            check(memory.read(address, len(table)) == table, f"table {name} differs in memory")

    boot_and_report(scenario, [scenario.volume("disk.img")], extra_args=arguments,
                    inspect=listed_with_their_bytes, saves=False)


SCENARIOS = {
    "default-machine": test_default_machine,
    "read-only-volume": test_read_only_volume,
    "full-volume": test_full_volume,
    "existing-longer-file": test_existing_longer_file,
    "two-volumes": test_two_volumes,
    "extra-tables": test_extra_tables,
}


def run_one(name, image):
    started = time.monotonic()
    try:
        SCENARIOS[name](Scenario(name, image))
        return name, None, time.monotonic() - started
    except (Failure, guest.GuestError, RuntimeError) as error:
        return name, str(error), time.monotonic() - started
    except Exception:  # a fault of the harness itself
        return name, traceback.format_exc(), time.monotonic() - started


def main():
    image = sys.argv[1]
    names = sys.argv[2:] or list(SCENARIOS)
    # Part of each boot waits on the serial console rather than the processor,
    # so a few more guests than cores keep the cores busy.
    workers = min(len(names), len(os.sched_getaffinity(0)) + 2)
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for name, error, seconds in pool.map(lambda n: run_one(n, image), names):
            if error:
                failed += 1
                print(f"FAIL {name} ({seconds:.1f} s)\n{error}\n", flush=True)
            else:
                print(f"ok   {name} ({seconds:.1f} s)", flush=True)
    print(f"{len(names) - failed} of {len(names)} firmware scenarios passed"
          f" (console logs in {OUTPUT_DIR})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
