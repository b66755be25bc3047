"""Boots UEFI firmware under QEMU (OVMF IA32, OVMF X64 or AAVMF) and drives
its built-in UEFI Shell over the serial console.

Used by `make run` and by the firmware tests. Every wait is bounded; when the
guest does not answer in time, GuestError carries the last of its output.
"""

import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass


@dataclass(frozen=True)
class Firmware:
    """One firmware, the machine QEMU gives it, and what its tables look like."""

    arch: str            # the image suffix the firmware world uses: ia32, x64, aa64
    name: str
    machine: tuple       # QEMU binary and machine arguments
    code: str            # read-only flash
    variables: str       # copied for each boot
    memory_mib: int
    pointer_size: int


FIRMWARES = {
    # The only IA32 build needs SMM, and with it the flash marked secure.
    "ia32": Firmware("ia32", "OVMF IA32",
                     ("qemu-system-i386", "-machine", "q35,smm=on,accel=tcg",
                      "-global", "driver=cfi.pflash01,property=secure,value=on"),
                     "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd",
                     "/usr/share/OVMF/OVMF32_VARS_4M.fd", 256, 4),
    "x64": Firmware("x64", "OVMF X64", ("qemu-system-x86_64", "-machine", "q35,accel=tcg"),
                    "/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/OVMF/OVMF_VARS_4M.fd",
                    256, 8),
    "aa64": Firmware("aa64", "AAVMF",
                     ("qemu-system-aarch64", "-machine", "virt,accel=tcg", "-cpu", "cortex-a57"),
                     "/usr/share/AAVMF/AAVMF_CODE.fd", "/usr/share/AAVMF/AAVMF_VARS.fd",
                     1024, 8),
}

# Cursor movement, colours and screen clearing of the firmware's terminal.
ESCAPE = re.compile(r"\x1b\[[0-9;=?]*[A-Za-z]")
PROMPT = re.compile(r"(Shell|FS[0-9]+:\\[^\r\n>]*)> ")
COUNTDOWN = "Press ESC in "
DMEM_LINE = re.compile(r"^\s*([0-9A-F]{8,16}): (.{48})")


def disassemble(table, folder):
    """Saves table as dsdt.aml in folder and disassembles it there with iasl,
    which writes dsdt.dsl beside it. Returns the listing, or raises
    RuntimeError with iasl's words."""
    with open(os.path.join(folder, "dsdt.aml"), "wb") as out:
        out.write(table)
    result = subprocess.run(["iasl", "-d", "dsdt.aml"], cwd=folder, capture_output=True,
                            text=True)
    if result.returncode != 0:
        raise RuntimeError(f"iasl -d failed on the saved dsdt.aml:\n{result.stdout}{result.stderr}")
    with open(os.path.join(folder, "dsdt.dsl"), encoding="latin-1") as listing:
        return listing.read()


class GuestError(Exception):
    """The guest failed or did not answer; the message ends with its last output."""

    def __init__(self, message, transcript=""):
        tail = "\n".join(transcript.replace("\r", "").splitlines()[-25:])
        super().__init__(f"{message}\n--- last guest output ---\n{tail}\n---")


@dataclass
class Volume:
    """A raw disk image the guest sees as a virtio-blk disk, or as a USB stick.

    offset is the byte at which its FAT file system starts: 0 for a bare
    volume, the partition's start on a partitioned disk. bootindex, when
    given, makes the disk a boot option of that rank.
    """

    image: str
    readonly: bool = False
    usb: bool = False
    offset: int = 0
    bootindex: int = None

    @property
    def fat(self):
        """The file system as mtools names it."""
        return f"{self.image}@@{self.offset}" if self.offset else self.image


def clean(text):
    return ESCAPE.sub("", text)


def make_fat_image(path, files):
    """Creates a 1.44 MB FAT volume holding files, a mapping of name to local path."""
    if os.path.exists(path):
        os.remove(path)
    subprocess.run(["mformat", "-C", "-f", "1440", "-i", path, "::"], check=True,
                   capture_output=True)
    for name, source in files.items():
        subprocess.run(["mcopy", "-o", "-i", path, source, "::/" + name], check=True,
                       capture_output=True)


def free_bytes(fat):
    """The free space on a volume (an image or Volume.fat), as mdir reports it."""
    listing = subprocess.run(["mdir", "-i", fat, "::/"], capture_output=True, text=True,
                             check=True).stdout
    found = re.search(r"([0-9 ]+) bytes free", listing)
    return int(found.group(1).replace(" ", ""))


def volume_files(fat):
    """Names of the files in the volume's root directory, upper-cased as FAT keeps them."""
    listing = subprocess.run(["mdir", "-b", "-i", fat, "::/"], capture_output=True,
                             text=True).stdout
    return sorted(os.path.basename(line.strip()).upper() for line in listing.splitlines()
                  if line.strip())


def read_volume_file(fat, name):
    """The bytes of a file in the volume's root directory, or None when it is absent."""
    result = subprocess.run(["mtype", "-i", fat, "::/" + name], capture_output=True)
    return result.stdout if result.returncode == 0 else None


def read_volume_tree(fat):
    """Every file on the volume, in every folder, by its path: name to bytes."""
    with tempfile.TemporaryDirectory(prefix="acpireport-volume-") as copy:
        subprocess.run(["mcopy", "-s", "-n", "-i", fat, "::/*", copy], check=True,
                       capture_output=True)
        tree = {}
        for folder, _, names in os.walk(copy):
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as data:
                    tree[os.path.relpath(path, copy)] = data.read()
        return tree


class Guest:
    """One boot of a firmware to its UEFI Shell.

    memory_mib, when given, replaces the firmware's usual memory size. live,
    when given, is a text stream that receives the console as it arrives, with
    the terminal's escape sequences removed.
    """

    def __init__(self, firmware, volumes, extra_args=(), memory_mib=None, live=None,
                 log_path=None):
        self.firmware = firmware
        self.memory_mib = memory_mib or firmware.memory_mib
        self.volumes = volumes
        self.extra_args = list(extra_args)
        self.live = live
        self.log_path = log_path
        self._raw = ""
        self._mark = 0
        self._changed = threading.Condition()
        self._process = None
        self._workdir = None
        self._pending_live = ""

    def __enter__(self):
        self._workdir = tempfile.mkdtemp(prefix="acpireport-guest-")
        variables = os.path.join(self._workdir, "vars.fd")
        shutil.copyfile(self.firmware.variables, variables)
        command = [
            *self.firmware.machine, "-m", str(self.memory_mib),
            "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={self.firmware.code}",
            "-drive", f"if=pflash,format=raw,unit=1,file={variables}",
            "-display", "none", "-serial", "stdio", "-monitor", "none", "-nic", "none",
            "-no-reboot",
        ]
        if any(volume.usb for volume in self.volumes):
            command += ["-device", "qemu-xhci"]
        for index, volume in enumerate(self.volumes):
            drive = f"if=none,id=disk{index},format=raw,file={volume.image}"
            if volume.readonly:
                drive += ",readonly=on"
            device = f"{'usb-storage' if volume.usb else 'virtio-blk-pci'},drive=disk{index}"
            if volume.bootindex is not None:
                device += f",bootindex={volume.bootindex}"
            command += ["-drive", drive, "-device", device]
        command += self.extra_args
        self._process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT)
        threading.Thread(target=self._read, daemon=True).start()
        return self

    def __exit__(self, *exc):
        if self._process.poll() is None:
            self._process.kill()
        self._process.wait()
        if self.log_path:
            with open(self.log_path, "w", encoding="latin-1") as log:
                log.write(self.transcript())
        shutil.rmtree(self._workdir, ignore_errors=True)
        return False

    def _read(self):
        while True:
            data = os.read(self._process.stdout.fileno(), 65536)
            text = data.decode("latin-1")
            with self._changed:
                self._raw += text
                self._changed.notify_all()
            if self.live and text:
                self._show(text)
            if not data:
                return

    def _show(self, text):
        # Hold back an escape sequence cut at the end of this piece.
        text = self._pending_live + text
        cut = text.rfind("\x1b")
        if cut != -1 and not ESCAPE.match(text, cut):
            text, self._pending_live = text[:cut], text[cut:]
        else:
            self._pending_live = ""
        self.live.write(clean(text).replace("\r\n", "\n").replace("\r", ""))
        self.live.flush()

    def transcript(self):
        with self._changed:
            return clean(self._raw)

    def _wait_for(self, pattern, timeout, what):
        """Waits until pattern shows in the console after the mark; returns the match."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                text = clean(self._raw[self._mark:])
                found = pattern.search(text)
                if found:
                    return text, found
                if self._process.poll() is not None:
                    raise GuestError(f"the guest stopped while waiting for {what}",
                                     clean(self._raw))
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise GuestError(f"no {what} within {timeout} s", clean(self._raw))
                self._changed.wait(min(remaining, 0.5))

    def _send(self, text):
        self._process.stdin.write(text.encode("ascii"))
        self._process.stdin.flush()

    def boot(self, timeout=90):
        """Boots to the shell prompt, cutting its startup countdown short.
        Returns what a startup.nsh printed before the prompt came."""
        self._wait_for(re.compile(re.escape(COUNTDOWN)), timeout, "shell countdown")
        self._send(" ")
        text, prompt = self._wait_for(PROMPT, timeout, "shell prompt")
        self._mark = len(self._raw)
        # The countdown rewrites its line; whatever follows that line is the script's.
        after = text.rfind(COUNTDOWN)
        after = text.find("\n", after)
        return text[after + 1:prompt.start()] if after != -1 else ""

    def run(self, command, timeout=60):
        """Types command at the prompt; returns its output up to the next prompt."""
        self._send(command + "\r")
        text, prompt = self._wait_for(PROMPT, timeout, f"prompt after '{command}'")
        self._mark = len(self._raw)
        output = text[:prompt.start()]
        # The first line is the shell's echo of the command.
        echo_end = output.find("\n")
        return output[echo_end + 1:] if echo_end != -1 else ""

    def power_off(self, timeout=30):
        self._send("reset -s\r")
        try:
            code = self._process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise GuestError(f"the guest did not power off within {timeout} s",
                             self.transcript()) from None
        if code != 0:
            raise GuestError(f"QEMU ended with status {code}", self.transcript())

    def run_application(self, volume, application):
        """Runs application from the root of volume (a shell name such as
        fs1); returns its output and the exit status the shell reports for it."""
        self.run(f"{volume}:")
        output = self.run(application)
        return output, self.run("echo %lasterror%").strip()

    def find_volumes(self, markers):
        """The shell's name of each volume that holds one of the marker files,
        by marker. The firmware's order of volumes is its own, so volumes are
        told apart by what they hold."""
        found = {}
        for index in range(len(self.volumes)):
            listing = self.run(f"ls fs{index}:\\").upper()
            for marker in markers:
                if marker.upper() in listing:
                    found[marker] = f"fs{index}"
        missing = [marker for marker in markers if marker not in found]
        if missing:
            raise GuestError(f"no volume holds {', '.join(missing)}", self.transcript())
        return found

    def dmem(self, address, length):
        """Reads guest memory through the shell's own memory dump."""
        output = self.run(f"dmem {address:X} {length:X}")
        data = bytearray()
        for line in output.splitlines():
            found = DMEM_LINE.match(line)
            if not found:
                continue
            # Lines show eight digits of an address above 4 GiB.
            shown = int(found.group(1), 16)
            mask = (1 << 4 * len(found.group(1))) - 1
            if shown != (address + len(data)) & mask:
                raise GuestError(f"dmem line out of order: {line!r}", output)
            data += bytes(int(pair, 16) for pair in re.findall(r"[0-9A-F]{2}", found.group(2)))
        if len(data) != length:
            raise GuestError(f"dmem gave {len(data)} of {length} bytes at {address:#x}", output)
        return bytes(data)

    def system_table(self):
        """The system table's address, as the shell's dmem names it."""
        output = self.run("dmem")
        found = re.search(r"Valid EFI Header at Address ([0-9A-F]+)", output)
        if not found:
            raise GuestError("dmem did not show the system table", output)
        return int(found.group(1), 16)
