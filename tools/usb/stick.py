"""Builds the bootable USB stick image: a GPT disk with one FAT32 data
partition. For each architecture it holds the launcher as the removable-media
boot file (\EFI\BOOT\BOOTX64.EFI), which starts that architecture's UEFI
Shell in \EFI\ACPIREPORT\X64\, whose startup.nsh beside it runs the
scripts in the root with the AcpiReport and AcpiCapture images there.

Usage: stick.py OUTPUT IMAGE...   (the nine images, by the names the build
gives them: AcpiReportIa32.efi ... LauncherAa64.efi, in any order)

The firmware tests build their machines' internal disks with make_disk too.

The shells come out of Debian's firmware images at build time and are cached
in the work folder (build/usb/ from the command line); nothing of them is kept
in the repository.

Two builds of one tree give the same image, byte for byte, so that a stick
can be checked against a published build: the GPT's GUIDs and the volume's
serial number come from a digest of what goes on the stick, and every date
on the volume is FIXED_TIME.
"""

import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))

ARCHS = ("ia32", "x64", "aa64")

# The UEFI Shell's file in the firmware volumes of OVMF and AAVMF.
SHELL_FILE = "7C04A583-9E3E-4F1C-AD65-E05268D0B4D1"
PE_IMAGE_SECTION = "10"
FIRMWARE = {
    "ia32": "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd",
    "x64": "/usr/share/OVMF/OVMF_CODE_4M.fd",
    "aa64": "/usr/share/AAVMF/AAVMF_CODE.fd",
}
PE_MACHINE = {"ia32": 0x014C, "x64": 0x8664, "aa64": 0xAA64}
# Each architecture by the name the firmware world and the shell scripts give it.
ARCH_NAME = {"ia32": "IA32", "x64": "X64", "aa64": "AA64"}
BOOT_FILE = {arch: f"BOOT{name}.EFI" for arch, name in ARCH_NAME.items()}
# Each application's image for each architecture, as the build names it
# (AcpiReportIa32.efi).
IMAGE_NAME, CAPTURE_NAME, LAUNCHER_NAME = (
    {arch: f"{app}{arch.capitalize()}.efi" for arch in ARCHS}
    for app in ("AcpiReport", "AcpiCapture", "Launcher"))
# Each image the build makes, with its architecture.
STICK_IMAGES = {name: arch for names in (IMAGE_NAME, CAPTURE_NAME, LAUNCHER_NAME)
                for arch, name in names.items()}


def shell_folder(arch):
    """Where arch's shell and its startup.nsh lie on the stick; the launcher
    knows it too."""
    return f"EFI/ACPIREPORT/{ARCH_NAME[arch]}"


# startup.nsh finds the stick's volume by this file.
MARKER = "ACPIREPORT.TXT"
# startup.nsh, one for each architecture, is made from its template; the
# script it runs lies in the root.
STARTUP = "startup.nsh"
SCRIPTS = ("report.nsh",)

SECTOR = 512
DISK_BYTES = 34 * 1024 * 1024
PARTITION_START = 2048
# The partition ends where it would before a backup GPT of 128 entries (33
# sectors, and the one before them free as sfdisk leaves it). What remains is just big enough for FAT32 with one sector
# per cluster (66479 clusters, FAT32 needs 65525), the type firmware takes
# most readily from a USB stick.
PARTITION_SECTORS = DISK_BYTES // SECTOR - 34 - PARTITION_START + 1
PARTITION_OFFSET = PARTITION_START * SECTOR
# A partition entry array of 32 entries, 4 KiB, where tools make 128 (16 KiB):
# U-Boot reads the array again for every Read of a file, and the shell reads
# a script one character at a time. U-Boot caches reads of up to 4 KiB, so
# with 32 entries a script costs 0.15 ms a character, with 128 17 ms (a
# minute for the stick's scripts, in silence). The partition still starts
# at sector 2048, leaving the 16 KiB UEFI reserves for the array.
PARTITION_ENTRIES = 32
# Microsoft basic data rather than EFI System: desktops mount it on their own
# (udisks and macOS leave an EFI System partition alone), and firmware boots
# removable media from a plain FAT partition as it boots Windows install media.
PARTITION_TYPE = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"
VOLUME_LABEL = "ACPIREPORT"
# The stick's GUIDs are named in this namespace by the digest of its files.
GUID_NAMESPACE = uuid.UUID("5d0c2b64-1f7e-4a38-9e55-b1c3a7d84f20")
# Every date mtools writes: 1980-01-01 00:00:00, the first date FAT can hold,
# which says that the files carry no date of their own. mtools takes the
# time from SOURCE_DATE_EPOCH and writes it as local time.
FIXED_TIME = 315532800
MTOOLS_ENVIRONMENT = {**os.environ, "SOURCE_DATE_EPOCH": str(FIXED_TIME), "TZ": "UTC"}


class BuildError(Exception):
    pass


def run(command, **options):
    result = subprocess.run(command, capture_output=True, text=True, env=MTOOLS_ENVIRONMENT,
                            **options)
    if result.returncode != 0:
        raise BuildError(f"{' '.join(command)} failed with status {result.returncode}:\n"
                         f"{result.stdout}{result.stderr}")
    return result.stdout


def pe_machine(path):
    """The machine field of a PE image's file header, or None if it is no PE image."""
    with open(path, "rb") as image:
        head = image.read(4096)
    if len(head) < 0x40 or head[:2] != b"MZ":
        return None
    (pe_offset,) = struct.unpack_from("<I", head, 0x3C)
    if pe_offset + 6 > len(head) or head[pe_offset:pe_offset + 4] != b"PE\0\0":
        return None
    return struct.unpack_from("<H", head, pe_offset + 4)[0]


def check_image(path, arch, what):
    machine = pe_machine(path)
    if machine != PE_MACHINE[arch]:
        found = "no PE image" if machine is None else f"a PE image for machine {machine:#06x}"
        raise BuildError(f"{path}: {what} for {arch} is {found}, "
                         f"not one for {PE_MACHINE[arch]:#06x}")


def firmware_stamp(firmware):
    # A firmware package update replaces the file, which changes these.
    status = os.stat(firmware)
    return f"{firmware} {status.st_size} {status.st_mtime_ns}\n"


def extract_shell(arch, work_dir):
    """The path of arch's UEFI Shell, taken out of its firmware image once and
    kept in work_dir until that image changes."""
    firmware = FIRMWARE[arch]
    if not os.path.isfile(firmware):
        raise BuildError(f"{firmware} is missing: install the firmware package that holds it")
    shell = os.path.join(work_dir, f"Shell{arch.capitalize()}.efi")
    stamp_path = shell + ".from"
    stamp = firmware_stamp(firmware)
    if os.path.isfile(shell) and os.path.isfile(stamp_path):
        with open(stamp_path) as kept:
            if kept.read() == stamp:
                return shell

    # UEFIExtract refuses an output folder that already exists, so it gets a
    # fresh name inside a scratch folder of our own.
    scratch = tempfile.mkdtemp(prefix=f"extract-{arch}-", dir=work_dir)
    try:
        out = os.path.join(scratch, "shell")
        result = subprocess.run(["UEFIExtract", firmware, SHELL_FILE, "-o", out, "-m", "body",
                                 "-t", PE_IMAGE_SECTION], capture_output=True, text=True)
        body = os.path.join(out, "body.bin")
        # Its status is a mask of the files it did not find; it also warns
        # about parts of AAVMF it cannot parse, which do not matter here.
        if result.returncode != 0 or not os.path.isfile(body):
            raise BuildError(f"UEFIExtract found no UEFI Shell in {firmware} "
                             f"(status {result.returncode}):\n{result.stdout}{result.stderr}")
        check_image(body, arch, "the shell taken out of " + firmware)
        os.replace(body, shell)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    with open(stamp_path, "w") as kept:
        kept.write(stamp)
    return shell


def stick_text(name, arch=None):
    """A script or the readme as it goes on the stick: CR LF line ends, as
    the shell's own editor and other systems' tools expect. Scripts lose
    their comments, blank lines and indentation, which the shell would
    read a character at a time.
    In a script, %label% stands for the volume's label and %thisarch% for
    arch's name."""
    with open(os.path.join(HERE, name), encoding="ascii") as source:
        lines = source.read().replace("\r\n", "\n").split("\n")
    if name.endswith(".nsh"):
        lines = [line.strip().replace("%label%", VOLUME_LABEL)
                 .replace("%thisarch%", ARCH_NAME.get(arch, "")) for line in lines]
        lines = [line for line in lines if line and not line.startswith("#")] + [""]
    return "\r\n".join(lines).encode("ascii")


def identity(digest):
    """The disk's GUID, the partition's GUID and the volume's serial number
    of a stick whose files have digest (hex), the same for the same files."""
    return (uuid.uuid5(GUID_NAMESPACE, f"disk {digest}"),
            uuid.uuid5(GUID_NAMESPACE, f"partition {digest}"), int(digest[:8], 16))


def files_digest(files):
    """The SHA-256 (hex) of files, a mapping of path on the volume to local
    path: each path and the bytes of its file, in the order of the paths."""
    digest = hashlib.sha256()
    for target in sorted(files):
        with open(files[target], "rb") as data:
            content = data.read()
        digest.update(f"{target}\0{len(content)}\0".encode("ascii") + content)
    return digest.hexdigest()


def make_disk(image, label, partition_uuid=None, disk_uuid=None, serial=None):
    """Writes a disk image of DISK_BYTES at image, a GPT with one basic data
    partition formatted FAT32 under label. Returns the file system's name
    for mtools. partition_uuid, when given, is the partition's unique GUID,
    which the firmware shows in its device path, disk_uuid the disk's and
    serial the volume's serial number; sfdisk and mformat pick them at
    random otherwise."""
    with open(image, "wb") as disk:
        disk.truncate(DISK_BYTES)
    layout = (f"label: gpt\n"
              + (f"label-id: {disk_uuid}\n" if disk_uuid else "") +
              f"table-length: {PARTITION_ENTRIES}\n"
              f"first-lba: {PARTITION_START}\n"
              f"start={PARTITION_START}, size={PARTITION_SECTORS}, type={PARTITION_TYPE}, "
              f"name=\"{label}\"" + (f", uuid={partition_uuid}" if partition_uuid else "") + "\n")
    run(["sfdisk", "--quiet", "--no-reread", "--no-tell-kernel", image], input=layout)
    volume = f"{image}@@{PARTITION_OFFSET}"
    run(["mformat", "-i", volume, "-T", str(PARTITION_SECTORS), "-H", str(PARTITION_START),
         "-F", "-c", "1", "-v", label, *(["-N", f"{serial:08X}"] if serial is not None else []),
         "::"])
    return volume


def copy_to(volume, files):
    """Copies files, a mapping of path on the volume ("EFI/BOOT/X.EFI") to
    local path, onto volume, making the folders they need."""
    folders = sorted({os.path.dirname(target) for target in files} - {""})
    made = set()
    for folder in folders:
        parts = folder.split("/")
        for depth in range(1, len(parts) + 1):
            path = "/".join(parts[:depth])
            if path not in made:
                run(["mmd", "-i", volume, "::/" + path])
                made.add(path)
    for target, source in files.items():
        run(["mcopy", "-i", volume, source, "::/" + target])


def build_stick(output_path, images, work_dir):
    """Builds the stick image at output_path from images, a mapping of each
    name in STICK_IMAGES to the local path of that image. work_dir keeps
    the shells taken out of the firmware and the files being put together.
    Raises BuildError with the failing tool's words."""
    missing = [name for name in STICK_IMAGES if name not in images]
    if missing:
        raise BuildError(f"no image given for {', '.join(missing)}")
    for name, arch in STICK_IMAGES.items():
        check_image(images[name], arch, name)
    os.makedirs(work_dir, exist_ok=True)
    shells = {arch: extract_shell(arch, work_dir) for arch in ARCHS}

    files = os.path.join(work_dir, "files")
    shutil.rmtree(files, ignore_errors=True)
    os.makedirs(files)
    for name in (MARKER, *SCRIPTS):
        with open(os.path.join(files, name), "wb") as out:
            out.write(stick_text(name))
    for arch in ARCHS:
        with open(os.path.join(files, f"startup-{arch}.nsh"), "wb") as out:
            out.write(stick_text(STARTUP, arch))

    # Built beside the output and moved in place whole, so a failed build
    # leaves no half-written stick behind.
    output_dir = os.path.dirname(os.path.abspath(output_path))
    os.makedirs(output_dir, exist_ok=True)
    descriptor, image = tempfile.mkstemp(prefix=".stick-", suffix=".img", dir=output_dir)
    os.close(descriptor)
    files_on_stick = {}
    for arch in ARCHS:
        files_on_stick["EFI/BOOT/" + BOOT_FILE[arch]] = images[LAUNCHER_NAME[arch]]
        files_on_stick[shell_folder(arch) + "/SHELL.EFI"] = shells[arch]
        # The shell runs the startup.nsh beside it. None lies in the root,
        # where another shell would run it for the wrong architecture.
        files_on_stick[shell_folder(arch) + "/" + STARTUP] = \
            os.path.join(files, f"startup-{arch}.nsh")
    for names in (IMAGE_NAME, CAPTURE_NAME):
        for name in names.values():
            files_on_stick[name] = images[name]
    for name in (MARKER, *SCRIPTS):
        files_on_stick[name] = os.path.join(files, name)
    disk_uuid, partition_uuid, serial = identity(files_digest(files_on_stick))
    try:
        copy_to(make_disk(image, VOLUME_LABEL, partition_uuid, disk_uuid, serial), files_on_stick)
        os.replace(image, output_path)
    except BaseException:
        os.remove(image)
        raise
    return output_path


def main(argv):
    images = {os.path.basename(path): path for path in argv[2:]}
    if len(argv) != 2 + len(STICK_IMAGES) or sorted(images) != sorted(STICK_IMAGES):
        print(f"usage: stick.py OUTPUT {' '.join(STICK_IMAGES)} (as paths, in any order)",
              file=sys.stderr)
        return 2
    output = argv[1]
    work_dir = os.path.join(os.path.dirname(os.path.abspath(output)), "usb")
    try:
        build_stick(output, images, work_dir)
    except (BuildError, OSError) as error:
        print(f"stick.py: {error}", file=sys.stderr)
        return 1
    print(f"{output}: {DISK_BYTES // (1024 * 1024)} MiB, FAT32 basic data partition at byte "
          f"{PARTITION_OFFSET}, {PARTITION_SECTORS} sectors")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
