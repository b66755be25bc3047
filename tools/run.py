"""make run: boots the image in OVMF IA32 under QEMU, runs it from the UEFI
Shell and shows the console live; then copies the dsdt.aml it saved out of
the guest's volume and disassembles it with iasl.

Usage: run.py IMAGE
"""

import os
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
            _, status = machine.run_from_first_volume(APP)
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
    try:
        guest.disassemble(table, BUILD)
    except RuntimeError as error:
        print(f"make run: {error}", file=sys.stderr)
        return 1
    print(f"The guest's DSDT ({len(table)} bytes): {os.path.join(BUILD, 'dsdt.aml')}")
    print(f"Its disassembly: {os.path.join(BUILD, 'dsdt.dsl')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
