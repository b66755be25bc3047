"""make run: boots the image in OVMF IA32 under QEMU, runs it from the UEFI
Shell and shows the console live; then copies the dsdt.aml it saved out of
the guest's volume and disassembles it with iasl.

Usage: run.py IMAGE
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import guest  # noqa: E402

BUILD = "build"
APP = "AcpiReport.efi"


def main():
    image = sys.argv[1]
    folder = os.path.join(BUILD, "run")
    os.makedirs(folder, exist_ok=True)
    disk = os.path.join(folder, "disk.img")
    guest.make_fat_image(disk, {APP: image})

    print("Booting OVMF IA32 (QEMU, TCG); the shell's countdown is skipped.\n", flush=True)
    try:
        with guest.Guest([guest.Volume(disk)], live=sys.stdout,
                         log_path=os.path.join(folder, "console.log")) as machine:
            machine.boot()
            machine.run("fs0:")
            machine.run(APP)
            status = machine.run("echo %lasterror%").strip()
            machine.power_off()
    except guest.GuestError as error:
        print(f"\n\nmake run: the guest failed: {error}", file=sys.stderr)
        return 1
    print()
    if status != "0x0":
        print(f"make run: {APP} ended with status {status}", file=sys.stderr)
        return 1

    table = guest.read_volume_file(disk, "dsdt.aml")
    if table is None:
        print("make run: the guest's volume holds no dsdt.aml", file=sys.stderr)
        return 1
    aml = os.path.join(BUILD, "dsdt.aml")
    with open(aml, "wb") as out:
        out.write(table)
    # iasl writes dsdt.dsl beside its input.
    result = subprocess.run(["iasl", "-d", "dsdt.aml"], cwd=BUILD, capture_output=True, text=True)
    if result.returncode != 0:
        print(f"make run: iasl -d failed:\n{result.stdout}{result.stderr}", file=sys.stderr)
        return 1
    print(f"The guest's DSDT ({len(table)} bytes): {aml}")
    print(f"Its disassembly: {os.path.join(BUILD, 'dsdt.dsl')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
