"""make run: boots an image in its firmware under QEMU (OVMF IA32, OVMF X64 or
AAVMF), runs it from the UEFI Shell and shows the console live; then copies
the dsdt.aml it saved out of the guest's volume and disassembles it with iasl.

Usage: run.py ARCH IMAGE    (ARCH: ia32, x64 or aa64)
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import guest  # noqa: E402

BUILD = "build"


def main():
    arch, image = sys.argv[1], sys.argv[2]
    if arch not in guest.FIRMWARES:
        print(f"make run: ARCH={arch} is none of {', '.join(guest.FIRMWARES)}", file=sys.stderr)
        return 2
    firmware = guest.FIRMWARES[arch]
    app = os.path.basename(image)
    folder = os.path.join(BUILD, "run", arch)
    os.makedirs(folder, exist_ok=True)
    disk = os.path.join(folder, "disk.img")
    guest.make_fat_image(disk, {app: image})

    print(f"Booting {firmware.name} (QEMU, TCG); the shell's countdown is skipped.\n", flush=True)
    try:
        with guest.Guest(firmware, [guest.Volume(disk)], live=sys.stdout,
                         log_path=os.path.join(folder, "console.log")) as machine:
            machine.boot()
            _, status = machine.run_application("fs0", app)
            machine.power_off()
    except guest.GuestError as error:
        print(f"\n\nmake run: the guest failed: {error}", file=sys.stderr)
        return 1
    print()
    if status != "0x0":
        print(f"make run: {app} ended with status {status}", file=sys.stderr)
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
