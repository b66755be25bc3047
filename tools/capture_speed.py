"""How long AcpiCapture takes against the UEFI Shell's own `cp -r` of the
folder it wrote, in one boot of OVMF X64 given a machine-sized table set:
TABLE_COUNT tables of TABLE_BYTES each, through QEMU's -acpitable. Each time
is the host's wall time from typing the command to the shell's next prompt;
each image runs ROUNDS times, each run followed by the copy of its folder,
and the figures are medians. Figures only; nothing here fails.

Usage: capture_speed.py [--rounds N] IMAGE...   (X64 images of AcpiCapture,
each named as it is to be run; several images are timed in the same boot,
taking turns)
"""

import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "firmware"))

import guest  # noqa: E402
from checks import acpi_table  # noqa: E402

TABLE_COUNT = 40
TABLE_BYTES = 24 * 1024
ROUNDS = 5
# FAT32 with clusters of one sector, as on the stick tools/usb/stick.py
# builds, with room for every run and its copy: each is about 5.6 MB.
VOLUME_BYTES = 512 << 20
CLUSTER_SECTORS = 1
RUN_TIMEOUT = 600
# The last line of a run that wrote a folder.
SAVED_IN = re.compile(r"saved in \\acpi\\([0-9]+)")


def table_set(folder):
    """The tables, as files in folder: each with a signature of its own, and
    bytes of every value, so the dump's ASCII column takes both of its ways."""
    paths = []
    for index in range(TABLE_COUNT):
        signature = f"B{index:03d}".encode("ascii")
        payload = bytes((index * 7 + offset * 13) & 0xFF for offset in range(TABLE_BYTES - 36))
        path = os.path.join(folder, f"bench{index:03d}.bin")
        with open(path, "wb") as out:
            out.write(acpi_table(signature, payload, b"BENCH   "))
        paths.append(path)
    return paths


def make_volume(path, images):
    with open(path, "wb") as volume:
        volume.truncate(VOLUME_BYTES)
    subprocess.run(["mformat", "-i", path, "-F", "-c", str(CLUSTER_SECTORS),
                    "-T", str(VOLUME_BYTES // 512), "-h", "64", "-s", "32", "::"],
                   check=True, capture_output=True)
    for image in images:
        subprocess.run(["mcopy", "-i", path, image, "::/" + os.path.basename(image)],
                       check=True, capture_output=True)


def timed(machine, command):
    """The command's output, and the seconds from typing it to the prompt after it."""
    started = time.monotonic()
    output = machine.run(command, timeout=RUN_TIMEOUT)
    return output, time.monotonic() - started


def measure(images, rounds=ROUNDS, log_path=None):
    """For each image, by its file name: its run times and the copy times of
    the folders it wrote, in seconds, and the bytes of its first folder (0
    when it wrote none, and then no copy is timed). Raises guest.GuestError
    when the guest fails, RuntimeError when a run or a copy fails."""
    firmware = guest.FIRMWARES["x64"]
    names = [os.path.basename(image) for image in images]
    runs = {name: [] for name in names}
    copies = {name: [] for name in names}
    folders = {name: [] for name in names}
    with tempfile.TemporaryDirectory(prefix="acpireport-speed-") as work:
        arguments = []
        for path in table_set(work):
            arguments += ["-acpitable", f"file={path}"]
        volume = os.path.join(work, "speed.img")
        make_volume(volume, images)
        with guest.Guest(firmware, [guest.Volume(volume)], arguments,
                         log_path=log_path) as machine:
            machine.boot()
            machine.run("fs0:")
            for _ in range(rounds):
                for name in names:
                    output, seconds = timed(machine, name)
                    status = machine.run("echo %lasterror%").strip()
                    if status != "0x0":
                        raise RuntimeError(f"{name} ended with status {status}")
                    runs[name].append(seconds)
                    saved = SAVED_IN.search(output)
                    if not saved:
                        continue
                    folder = saved.group(1)
                    folders[name].append(folder)
                    # cp -r copies only into a folder that exists; into one
                    # that does not it says so at once and copies nothing.
                    machine.run(f"mkdir fs0:\\copy{folder}")
                    _, seconds = timed(machine, f"cp -r fs0:\\acpi\\{folder} fs0:\\copy{folder}")
                    copies[name].append(seconds)
            machine.power_off()
        # Each copy holds as much as its folder, or cp -r did not copy it.
        sizes = {}
        for name in names:
            for folder in folders[name]:
                size = folder_bytes(volume, f"acpi/{folder}")
                copied = folder_bytes(volume, f"copy{folder}")
                if copied != size:
                    raise RuntimeError(f"cp -r copied {copied} of the {size} bytes in"
                                       f" \\acpi\\{folder}")
                sizes.setdefault(name, size)
    return {name: (runs[name], copies[name], sizes.get(name, 0)) for name in names}


def folder_bytes(volume, folder):
    with tempfile.TemporaryDirectory(prefix="acpireport-folder-") as copy:
        subprocess.run(["mcopy", "-s", "-n", "-i", volume, f"::/{folder}", copy], check=True,
                       capture_output=True)
        return sum(os.path.getsize(os.path.join(top, name))
                   for top, _, files in os.walk(copy) for name in files)


def figure_lines(results):
    """One line per image: the ratio of the medians, the two medians, every time."""
    lines = []
    for name, (runs, copies, size) in results.items():
        run = statistics.median(runs)
        if copies:
            copy = statistics.median(copies)
            lines.append(f"{name}: {run / copy:.2f} times the shell's cp -r (goal: at most 1.3):"
                         f" {run:.2f} s against {copy:.2f} s, median of {len(runs)},"
                         f" {size / 1e6:.1f} MB a folder")
        else:
            lines.append(f"{name}: {run:.2f} s, median of {len(runs)}, no folder written")
        lines.append(f"  runs {' '.join(f'{t:.2f}' for t in runs)};"
                     f" cp -r {' '.join(f'{t:.2f}' for t in copies) or 'none'}")
    return lines


def main():
    arguments = sys.argv[1:]
    rounds = ROUNDS
    if arguments[:1] == ["--rounds"]:
        rounds, arguments = int(arguments[1]), arguments[2:]
    if not arguments:
        print(__doc__.split("Usage: ")[1], file=sys.stderr)
        return 2
    print(f"AcpiCapture against the shell's cp -r, OVMF X64 with {TABLE_COUNT} tables of"
          f" {TABLE_BYTES // 1024} KiB:")
    try:
        results = measure(arguments, rounds)
    except (guest.GuestError, RuntimeError) as error:
        print(f"  no figures: {error}")
        return 1
    for line in figure_lines(results):
        print("  " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
