"""Firmware scenarios and boots for the Secure Boot part of AcpiCapture.

- The capture boots of OVMF X64 and AAVMF run on a copy of Debian's
  Microsoft-keys variable store (OVMF_VARS_4M.ms.fd, AAVMF_VARS.ms.fd)
  whose SecureBootEnable is 0: the keys stay as enrolled, and the shell,
  which refuses to start under Secure Boot, runs. secureboot_model checks
  the databases AcpiCapture saves there against dmpstore, the store, and
  what sig-list-to-certs and openssl say of them, as on every other boot.
- Secure Boot enforcing: OVMF's and AAVMF's snakeoil builds and variables,
  with no shell at all. AcpiCapture, signed with the key Debian ships
  beside them, is the boot file of the machine's second disk; the first
  disk's boot file is AcpiCapture unsigned, which the firmware must
  refuse. AcpiCapture saves on its own disk, which the test reads once
  its last line has come and the guest is ended.
"""

import dataclasses
import os
import re
import subprocess

from checks import check, console_lines
import guest
import secureboot_model
import stick
import variable_store

# The capture boots that get the Microsoft keys, with Secure Boot off.
MICROSOFT_KEYS = {"x64": "/usr/share/OVMF/OVMF_VARS_4M.ms.fd",
                  "aa64": "/usr/share/AAVMF/AAVMF_VARS.ms.fd"}
MICROSOFT_KEYS_SCENARIOS = ("capture",)

# Debian's test key of the snakeoil builds, and its passphrase as the
# package's README.Debian gives it.
SNAKEOIL_KEY = "/usr/share/ovmf/PkKek-1-snakeoil.key"
SNAKEOIL_CERTIFICATE = "/usr/share/ovmf/PkKek-1-snakeoil.pem"
SNAKEOIL_PASSPHRASE = "snakeoil"
ENFORCING = {
    # The Secure Boot build needs SMM, and with it the flash marked secure.
    "x64": dataclasses.replace(
        guest.FIRMWARES["x64"], name="OVMF X64 with Secure Boot",
        machine=("qemu-system-x86_64", "-machine", "q35,smm=on,accel=tcg",
                 "-global", "driver=cfi.pflash01,property=secure,value=on"),
        code="/usr/share/OVMF/OVMF_CODE_4M.snakeoil.fd",
        variables="/usr/share/OVMF/OVMF_VARS_4M.snakeoil.fd"),
    "aa64": dataclasses.replace(
        guest.FIRMWARES["aa64"], name="AAVMF with Secure Boot",
        code="/usr/share/AAVMF/AAVMF_CODE.snakeoil.fd",
        variables="/usr/share/AAVMF/AAVMF_VARS.snakeoil.fd"),
}
# What the snakeoil firmware holds beside its keys: Secure Boot on, in user
# mode; EDK II 2022.11 has no AuditMode or DeployedMode.
ENFORCING_MODES = {"SecureBoot": b"\x01", "SetupMode": b"\x00", "AuditMode": None,
                   "DeployedMode": None}
# How long a boot of the signed image may take, to AcpiCapture's last line.
ENFORCING_TIMEOUT = 120
SAVED_LINE = re.compile(r"AcpiCapture: \d+ tables saved in \\acpi\\1\r?\n")
REFUSED = re.compile(r'^BdsDxe: failed to load (Boot[0-9A-F]{4}) "[^"]*" from (.*): Access Denied$')
STARTED = re.compile(r'^BdsDxe: starting (Boot[0-9A-F]{4}) "[^"]*" from (.*)$')


def boot_firmware(scenario):
    """The firmware scenario boots: the Microsoft-keys store with Secure
    Boot turned off where MICROSOFT_KEYS says, else the firmware as it is."""
    firmware = scenario.firmware
    store = MICROSOFT_KEYS.get(firmware.arch)
    if firmware.uboot or store is None or scenario.name not in MICROSOFT_KEYS_SCENARIOS:
        return firmware
    copy = scenario.path(secureboot_model.SECURE_BOOT_OFF_COPY)
    variable_store.copy_without_secure_boot(store, copy)
    return dataclasses.replace(firmware, variables=copy)


def sign(scenario, image):
    """image signed with the snakeoil key, as its path; sbverify must say
    the signature is the snakeoil certificate's."""
    key = scenario.path("snakeoil-key.pem")
    signed = scenario.path("signed-" + os.path.basename(image))
    for command in (["openssl", "rsa", "-passin", f"pass:{SNAKEOIL_PASSPHRASE}", "-in",
                     SNAKEOIL_KEY, "-out", key],
                    ["sbsign", "--key", key, "--cert", SNAKEOIL_CERTIFICATE, "--output", signed,
                     image],
                    ["sbverify", "--cert", SNAKEOIL_CERTIFICATE, signed]):
        result = subprocess.run(command, capture_output=True, text=True)
        check(result.returncode == 0, f"{command[0]} failed:\n{result.stdout}{result.stderr}")
    return signed


def boot_disk(scenario, name, image, bootindex):
    """A FAT disk whose removable-media boot file is image, the firmware's
    boot option of rank bootindex."""
    path = scenario.path(name + ".img")
    if os.path.exists(path):
        os.remove(path)
    boot = "::/EFI/BOOT/" + stick.BOOT_FILE[scenario.firmware.arch]
    for command in (["mformat", "-C", "-f", "1440", "-i", path, "::"],
                    ["mmd", "-i", path, "::/EFI", "::/EFI/BOOT"],
                    ["mcopy", "-i", path, image, boot]):
        subprocess.run(command, check=True, capture_output=True)
    return guest.Volume(path, bootindex=bootindex)


def test_enforcing(scenario):
    """Under enforcing Secure Boot the unsigned AcpiCapture is refused and
    the signed one runs as a boot file: it saves on its disk, and its
    secureboot.txt says SecureBoot 1, with the snakeoil keys."""
    arch = scenario.firmware.arch
    firmware = ENFORCING[arch]
    image = os.path.join(scenario.build, stick.CAPTURE_NAME[arch])
    unsigned = boot_disk(scenario, "unsigned", image, 0)
    signed = boot_disk(scenario, "signed", sign(scenario, image), 1)
    before = guest.read_volume_tree(unsigned.fat)
    with guest.Guest(firmware, [unsigned, signed],
                     log_path=scenario.path("console.log")) as machine:
        console = machine.wait_for_console(SAVED_LINE, ENFORCING_TIMEOUT,
                                           "AcpiCapture's last line")
    lines = console_lines(console)

    # One boot file refused, one started; that the unsigned one is the one
    # refused, the disks say: it wrote nothing, the signed one its folder.
    refused = [line for line in lines if REFUSED.match(line)]
    started = [line for line in lines if STARTED.match(line)]
    check(len(refused) == 1 and len(started) == 1,
          "the firmware did not refuse one boot file and start one:\n" + "\n".join(lines))
    check(guest.read_volume_tree(unsigned.fat) == before, "the unsigned image's disk changed")

    store = variable_store.read(firmware.variables)
    variables = dict(ENFORCING_MODES)
    for name in secureboot_model.DATABASES:
        variables[name] = store.get((secureboot_model.VENDORS[name], name))
    state = secureboot_model.SecureBootState(variables)
    check(state.variables["db"] is not None, f"{firmware.variables} holds no db")
    printed = lines[lines.index(started[0]) + 1:]
    expected = state.lines()
    first = printed.index(expected[0]) if expected[0] in printed else len(printed)
    check(printed[first:first + len(expected)] == expected,
          "AcpiCapture's Secure Boot lines differ from\n" + "\n".join(expected) + "\n:\n"
          + "\n".join(printed))
    tree = guest.read_volume_tree(signed.fat)
    prefix = os.path.join("acpi", "1") + os.sep
    files = {path[len(prefix):]: data for path, data in tree.items() if path.startswith(prefix)}
    check("firmware.txt" in files and any(name.startswith("rsdp") for name in files),
          f"\\acpi\\1 on the signed image's disk holds {sorted(files)}")
    state.check_files(files, "\\acpi\\1")
    check(f"\nSecure Boot: {state.modes()}\n" in files["firmware.txt"].decode("ascii"),
          "firmware.txt does not give the modes:\n" + files["firmware.txt"].decode("ascii"))
    check(state.text().startswith("Secure Boot: SecureBoot 1, SetupMode 0,")
          and "O = SnakeOil" in state.text(), "the snakeoil firmware is not as expected:\n"
          + state.text())
