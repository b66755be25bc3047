"""make try-usb: boots the USB stick image in QEMU as a USB stick, on the
controller the firmware takes (xHCI for OVMF and AAVMF, EHCI for U-Boot),
types nothing and lets the stick's script run to its end as on a real
machine, shows the console live, and copies what the run wrote on the
stick to build/usb-results/.

Usage: try_usb.py FIRMWARE STICK   (FIRMWARE: ia32, x64, aa64, uboot-ia32,
                                    uboot-x64 or uboot-aa64)

The stick image itself is left as it was: the guest gets a copy of it.
"""

import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "usb"))

import guest  # noqa: E402
import stick  # noqa: E402

BUILD = "build"
# The stick's last line starts so.
DONE = "AcpiReport: done"
RESULTS = os.path.join(BUILD, "usb-results")
# A run takes well under a minute; a busy machine makes it slower.
TIMEOUT = 600


def written(before, after):
    """The files of after, a volume tree, that are not in before as they are."""
    return {path: data for path, data in after.items() if before.get(path) != data}


def save_results(results, folder):
    """Puts results, path to bytes, in folder, which holds nothing else after."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for path, data in sorted(results.items()):
        target = os.path.join(folder, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as out:
            out.write(data)


def main():
    name, image = sys.argv[1], sys.argv[2]
    if name not in guest.FIRMWARES:
        print(f"make try-usb: ARCH={name} is none of {', '.join(guest.FIRMWARES)}",
              file=sys.stderr)
        return 2
    firmware = guest.FIRMWARES[name]
    folder = os.path.join(BUILD, "try-usb", name)
    os.makedirs(folder, exist_ok=True)
    copy = os.path.join(folder, "stick.img")
    shutil.copyfile(image, copy)
    usb = guest.Volume(copy, usb=True, offset=stick.PARTITION_OFFSET)
    before = guest.read_volume_tree(usb.fat)

    print(f"Booting {firmware.name} (QEMU, TCG) from {image} as a USB stick; "
          "nothing is typed until the script has ended.\n", flush=True)
    log = os.path.join(folder, "console.log")
    try:
        with guest.Guest(firmware, [usb], live=sys.stdout, log_path=log) as machine:
            console = machine.boot(timeout=TIMEOUT, autoboot=True, countdown=True)
            if DONE not in console:
                raise guest.GuestError("the stick's script did not run to its end",
                                       machine.transcript())
            machine.power_off()
    except guest.GuestError as error:
        print(f"\n\nmake try-usb: the guest failed: {error}\nThe whole console: {log}",
              file=sys.stderr)
        return 1
    print()

    results = written(before, guest.read_volume_tree(usb.fat))
    save_results(results, RESULTS)
    if not results:
        print(f"make try-usb: the run wrote nothing on the stick; {RESULTS} is empty")
    else:
        print(f"make try-usb: what the run wrote on the stick is in {RESULTS}:")
        for path in sorted(results):
            print(f"  {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
