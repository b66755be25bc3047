"""Checks of what AcpiCapture saves and prints besides the ACPI tables:
smbios.bin, smbios3.bin, fdt.dtb and firmware.txt, against what
smbios_model derives from guest memory and against the tools people read
them with, dmidecode and dtc. They add no boot of their own: every boot
gets the system record below (boot_arguments), and the scenarios that run
AcpiCapture check each of its folders here (check_files).
"""

import datetime
import os
import re
import subprocess
import tempfile
import uuid

from checks import check, line_diff
import guest
import smbios_model

# The system record QEMU hands the firmware, with no comma in a value.
SYSTEM = {
    "manufacturer": "Bench Systems",
    "product": "Capture Board 7",
    "serial": "CB7-2412-0042",
    "uuid": "4a5e9c1d-7b2f-4e08-9d36-1c8f0b2a7e54",
}
# The boots (architecture, scenario) on which OVMF is asked for both entry
# points: one on each, among the boots that run AcpiCapture anyway. The
# others see the _SM_ alone.
BOTH_ENTRY_POINTS = {("ia32", "capture"), ("x64", "usb-stick")}
BOTH_ENTRY_POINTS_OPTION = "smbios-entry-point-type=64"
VENDOR = {guest.EDK2: "EDK II", guest.UBOOT: "Das U-Boot"}
# How far before the check the capture time may lie: a boot of the slowest
# scenario takes minutes, none an hour. The guest's clock, read to the
# second, is not ahead of the host's; a minute allows for rounding.
CAPTURE_TIME_WINDOW = datetime.timedelta(hours=1)
CAPTURE_TIME_AHEAD = datetime.timedelta(minutes=1)


def boot_arguments(scenario):
    """What QEMU is given on every boot of scenario: the system record (which
    U-Boot ignores), and on some OVMF boots both SMBIOS entry points."""
    system = ",".join(f"{name}={value}" for name, value in SYSTEM.items())
    arguments = ["-smbios", f"type=1,{system}"]
    firmware = scenario.firmware
    if (firmware.arch, scenario.name) in BOTH_ENTRY_POINTS and not firmware.uboot:
        arguments += ["-machine", BOTH_ENTRY_POINTS_OPTION]
    return arguments


def published(handover):
    """Which entry points and whether a device tree the firmware of this boot
    publishes: OVMF the _SM_, both when asked to; AAVMF the _SM3_, and with
    acpi=off a device tree; U-Boot its own _SM_, and on ARM a device tree."""
    machine = handover.machine
    if machine.uboot:
        return ["_SM_"], machine.arch == "aa64"
    if machine.arch == "aa64":
        return ["_SM3_"], "acpi=off" in handover.arguments
    return ["_SM_", "_SM3_"] if BOTH_ENTRY_POINTS_OPTION in handover.arguments else ["_SM_"], False


def check_published(handover):
    """That the boot's firmware publishes what it should, all of it readable."""
    anchors, device_tree = published(handover)
    found = [entry.anchor for entry in handover.entry_points]
    check(found == anchors, f"{handover.machine.name} publishes {found or 'no'} SMBIOS entry"
                            f" points, expected {anchors}")
    check((handover.device_tree is not None) == device_tree,
          f"{handover.machine.name} publishes {'a' if handover.device_tree else 'no'} device tree")
    everything = handover.entry_points + ([handover.device_tree] if device_tree else [])
    check(handover.saved() == everything,
          f"not everything {handover.machine.name} publishes can be read:"
          f" {[item.why for item in everything]}")


def dmidecode_system(path):
    """dmidecode --from-dump's System Information: field name to value."""
    result = subprocess.run(["dmidecode", "--from-dump", path], capture_output=True, text=True)
    check(result.returncode == 0 and not result.stderr.strip(),
          f"dmidecode --from-dump {os.path.basename(path)} failed with status {result.returncode}:"
          f"\n{result.stderr}{result.stdout[-2000:]}")
    found = re.search(r"^System Information\n((?:\t.*\n)*)", result.stdout, re.MULTILINE)
    check(found, f"dmidecode shows no System Information in {os.path.basename(path)}:\n"
                 f"{result.stdout[-2000:]}")
    return dict(line.strip().split(": ", 1) for line in found.group(1).splitlines()
                if ": " in line)


def check_dmidecode(path, handover, where):
    """dmidecode reads the saved file and shows the system the firmware
    describes: the one QEMU was given, or under U-Boot its own."""
    shown = dmidecode_system(path)
    expected = {name: handover.shown[f"System {fact}"] for name, fact in (
        ("Manufacturer", "manufacturer"), ("Product Name", "product name"),
        ("Serial Number", "serial number"), ("UUID", "UUID"))}
    got = {name: shown.get(name) for name in expected}
    check(got == expected, f"dmidecode --from-dump {where} shows {got}, expected {expected}")
    if not handover.machine.uboot:
        check(got["Serial Number"] == SYSTEM["serial"] and got["UUID"] == SYSTEM["uuid"],
              f"dmidecode --from-dump {where} shows {got}, not the system QEMU was given")


# dmidecode on an x86 host without EFI looks for the entry point in the
# F segment of its memory device; --dev-mem gives it an image of the guest's.
SCANNED_SEGMENT = 0xF0000
HOST_EFI_TABLE = "/sys/firmware/efi/systab"


def dump_bin_from_image(entry, work):
    """What dmidecode --dump-bin itself writes from a sparse image of the
    guest's memory holding the entry point and its table, each where
    dmidecode looks for it: the oracle for smbios_model's dump_bin. None on
    a host where dmidecode would take the host's own EFI table instead, or
    off x86, where it never scans."""
    if os.path.exists(HOST_EFI_TABLE) or os.uname().machine not in ("x86_64", "i386", "i686"):
        return None
    image = os.path.join(work, entry.file + ".mem")
    with open(image, "wb") as memory:
        memory.seek(SCANNED_SEGMENT)
        memory.write(entry.data)
        memory.seek(entry.table_address)
        memory.write(entry.table)
    dump = os.path.join(work, entry.file + ".dump")
    result = subprocess.run(["dmidecode", "--no-sysfs", "--dev-mem", image, "--dump-bin", dump],
                            capture_output=True, text=True)
    check(result.returncode == 0, f"dmidecode --dump-bin from an image of {entry.file}'s guest"
                                  f" memory failed:\n{result.stdout}{result.stderr}")
    with open(dump, "rb") as data:
        return data.read()


def check_dtc(path, where):
    result = subprocess.run(["dtc", "-I", "dtb", "-O", "dts", "-o", os.devnull, path],
                            capture_output=True, text=True)
    check(result.returncode == 0, f"dtc -I dtb -O dts {where} failed with status"
                                  f" {result.returncode}:\n{result.stderr[-2000:]}")


def check_capture_time(text, handover, where):
    """The capture time from the firmware's clock, which QEMU sets to the
    host's UTC: on EDK II a time in the last hour; U-Boot may not give one."""
    shown = re.search(r"^Capture time: (.*)$", text, re.MULTILINE).group(1)
    if shown == "unknown":
        check(handover.machine.uboot, f"{where} gives no capture time")
        return
    when = datetime.datetime.strptime(shown, "%Y-%m-%d %H:%M:%S")
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    check(now - CAPTURE_TIME_WINDOW <= when <= now + CAPTURE_TIME_AHEAD,
          f"{where} gives the capture time {shown}, at {now:%Y-%m-%d %H:%M:%S} UTC")


def check_text(data, handover, where):
    """firmware.txt: ASCII with LF line ends, each line as the model has it
    but the capture time, which must be a time of this boot."""
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError:
        check(False, f"{where} is not ASCII: {data[:64]!r}")
    pattern = handover.text_pattern()
    if not pattern.match(text):
        shown = re.search(r"^Capture time: .*$", text, re.MULTILINE)
        expected = [f"{name}: {value}" if value is not None else
                    shown.group() if shown else f"{name}: <time>"
                    for name, value in handover.firmware]
        check(False, f"{where} differs from guest memory:\n"
                     + line_diff(expected, text.split("\n")[:-1] if text.endswith("\n")
                                 else text.split("\n")))
    check_capture_time(text, handover, where)
    machine = handover.machine
    check(smbios_model.fact(handover, "Firmware vendor") == VENDOR[machine.kind],
          f"{where} names the vendor {smbios_model.fact(handover, 'Firmware vendor')!r}")
    if not machine.uboot:
        given = {"System manufacturer": SYSTEM["manufacturer"],
                 "System product name": SYSTEM["product"],
                 "System serial number": f"in {handover.smbios_file}",
                 "System UUID": f"in {handover.smbios_file}"}
        for name, value in given.items():
            check(smbios_model.fact(handover, name) == value,
                  f"{where} gives {name} {smbios_model.fact(handover, name)!r}, not {value!r}")
    check_identifies_nothing(text, where)


def identifying_spellings():
    """The serial number and the UUID QEMU is given, in every spelling a
    file might hold them: the UUID in both byte orders, with or without
    dashes, in lower case (a search compares in lower case)."""
    given = uuid.UUID(SYSTEM["uuid"])
    spellings = {SYSTEM["serial"].lower()}
    for form in (given, uuid.UUID(bytes_le=given.bytes)):
        spellings |= {str(form), form.hex}
    return spellings


def check_identifies_nothing(text, where):
    """text (a file meant to be shared) holds neither the serial number nor
    the UUID QEMU was given, in any spelling or case."""
    found = sorted(spelling for spelling in identifying_spellings() if spelling in text.lower())
    check(not found, f"{where} holds what identifies the machine: {found}")


def check_files(files, handover, where):
    """files (name to bytes) is one capture's folder: each SMBIOS file as
    dmidecode --dump-bin writes it from guest memory and as dmidecode reads
    it, the device tree's bytes as dtc decodes them, and firmware.txt.
    Returns the other files, the ACPI ones."""
    check_published(handover)
    expected = handover.files()
    with tempfile.TemporaryDirectory(prefix="handover-") as work:
        for entry in handover.entry_points:
            dumped = dump_bin_from_image(entry, work)
            check(dumped in (None, expected[entry.file]),
                  f"dmidecode --dump-bin writes {entry.file} otherwise than smbios_model")
        for name, data in expected.items():
            check(name in files, f"{where} holds no {name}, expected beside {sorted(files)}")
            check(files[name] == data, f"{where}\\{name} ({len(files[name])} bytes) differs from"
                                       f" guest memory ({len(data)} bytes)")
            path = os.path.join(work, name)
            with open(path, "wb") as out:
                out.write(data)
            if name == smbios_model.DeviceTree.file:
                check_dtc(path, f"{where}\\{name}")
            else:
                check_dmidecode(path, handover, f"{where}\\{name}")
    check("firmware.txt" in files, f"{where} holds no firmware.txt")
    check_text(files["firmware.txt"], handover, f"{where}\\firmware.txt")
    return {name: data for name, data in files.items()
            if name not in expected and name != "firmware.txt"}
