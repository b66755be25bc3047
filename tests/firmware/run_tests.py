"""Runs the application on real firmware, OVMF IA32 under QEMU, one boot per
scenario and several boots at once, and checks what it prints against the
guest's own memory as the shell's dmem shows it.

Usage: run_tests.py IMAGE [SCENARIO...]
"""

import concurrent.futures
import difflib
import os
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
    machine.run("fs0:")
    output = machine.run(APP)
    status = machine.run("echo %lasterror%").strip()
    check(status == "0x0", f"exit status {status!r}, expected 0x0")
    return output.replace("\r\n", "\n").split("\n")[:-1] if output else []


def test_default_machine(scenario):
    """The report on OVMF's own tables, line by line."""
    with scenario.boot([scenario.volume("disk.img")]) as machine:
        machine.boot()
        printed = run_report(machine)
        expected = acpi_model.expected_report(acpi_model.GuestMemory(machine))
        machine.power_off()
    check(sum(line.startswith("Found table:") for line in expected) == 2,
          "OVMF publishes both an ACPI 1.0 and an ACPI 2.0 entry")
    check_lines(printed, expected, "the report")


SCENARIOS = {
    "default-machine": test_default_machine,
}


def run_one(name, image):
    started = time.monotonic()
    try:
        SCENARIOS[name](Scenario(name, image))
        return name, None, time.monotonic() - started
    except (Failure, guest.GuestError) as error:
        return name, str(error), time.monotonic() - started
    except Exception:  # a fault of the harness itself
        return name, traceback.format_exc(), time.monotonic() - started


def main():
    image = sys.argv[1]
    names = sys.argv[2:] or list(SCENARIOS)
    workers = min(len(names), max(2, len(os.sched_getaffinity(0))))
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
