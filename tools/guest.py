"""Boots UEFI firmware under QEMU (OVMF IA32, OVMF X64, AAVMF, or U-Boot on
each of the three) and drives the UEFI Shell over the serial console: the
built-in one of EDK II, or under U-Boot the one on a USB stick.

Used by `make run` and by the firmware tests. Every wait is bounded; when the
guest does not answer in time, GuestError carries the last of its output.
"""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass


EDK2 = "edk2"
UBOOT = "u-boot"


@dataclass(frozen=True)
class Firmware:
    """One firmware, the machine QEMU gives it, and what its tables look like."""

    arch: str            # the image suffix the firmware world uses: ia32, x64, aa64
    name: str
    machine: tuple       # QEMU binary and machine arguments
    code: str            # EDK II: read-only flash; U-Boot: the -bios image
    variables: str       # EDK II: copied for each boot; U-Boot keeps none (None)
    memory_mib: int
    pointer_size: int
    kind: str = EDK2
    power_off_command: str = "reset -s"

    @property
    def uboot(self):
        return self.kind == UBOOT

    @property
    def tpm_device(self):
        """QEMU's TPM interface for this machine: on the system bus of virt,
        an ISA one on the PCs."""
        return "tpm-tis-device" if self.arch == "aa64" else "tpm-tis"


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
    # AAVMF waits 5 s for a key to its boot menu unless QEMU sets the wait,
    # which a boot menu with no splash time sets to none.
    "aa64": Firmware("aa64", "AAVMF",
                     ("qemu-system-aarch64", "-machine", "virt,accel=tcg", "-cpu", "cortex-a57",
                      "-boot", "menu=on,splash-time=0"),
                     "/usr/share/AAVMF/AAVMF_CODE.fd", "/usr/share/AAVMF/AAVMF_VARS.fd",
                     1024, 8),
    # U-Boot's x86 builds describe the i440FX board. They cannot power the
    # machine off; a reset ends QEMU just as well under -no-reboot.
    "uboot-ia32": Firmware("ia32", "U-Boot IA32", ("qemu-system-i386", "-machine", "pc,accel=tcg"),
                           "/usr/lib/u-boot/qemu-x86/u-boot.rom", None, 512, 4, UBOOT, "reset"),
    "uboot-x64": Firmware("x64", "U-Boot X64", ("qemu-system-x86_64", "-machine", "pc,accel=tcg"),
                          "/usr/lib/u-boot/qemu-x86_64/u-boot.rom", None, 512, 8, UBOOT, "reset"),
    "uboot-aa64": Firmware("aa64", "U-Boot AArch64",
                           ("qemu-system-aarch64", "-machine", "virt,accel=tcg", "-cpu",
                            "cortex-a57"),
                           "/usr/lib/u-boot/qemu_arm64/u-boot.bin", None, 1024, 8, UBOOT),
}

# Cursor movement, colours and screen clearing of the firmware's terminal,
# and the cursor saving and restoring with which U-Boot sizes it.
ESCAPE = re.compile(r"\x1b(\[[0-9;=?]*[A-Za-z]|[78])")
PROMPT = re.compile(r"(Shell|FS[0-9]+:\\[^\r\n>]*)> ")
COUNTDOWN = "Press ESC in "
# The first line of the stick's boot file, which starts the stick's shell
# with a command line that skips the countdown, the banner and the mapping.
LAUNCHER = "AcpiReport: starting the UEFI Shell"
# The shell's countdown, the stick's launcher, or the shell's prompt when a
# command line made it skip startup.nsh.
SHELL_STARTED = re.compile(f"{re.escape(COUNTDOWN)}|{re.escape(LAUNCHER)}|{PROMPT.pattern}")
SHELL_COUNTDOWN_OR_PROMPT = re.compile(f"{re.escape(COUNTDOWN)}|{PROMPT.pattern}")
SHELL_BANNER = "UEFI Interactive Shell"
AUTOBOOT = re.compile("Hit any key to stop autoboot")
UBOOT_PROMPT = re.compile(r"(?m)^=> ")
UBOOT_PROMPT_OR_SHELL = re.compile(f"{UBOOT_PROMPT.pattern}|{SHELL_BANNER}")
# A boot that falls silent this long before the shell's countdown (or the
# stick's launcher) is started again, at most RESTARTS times: AAVMF under
# TCG now and then stops right after its banner, a fault of neither the
# image nor the test.
STALL_SECONDS = 30
RESTARTS = 2
# In the log of a boot that was started again, between its attempts.
RESTARTED = "boot started again"
# How long swtpm may take to make its socket, and to end once QEMU closed it.
TPM_START_SECONDS = 10
TPM_END_SECONDS = 2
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


class _Stalled(Exception):
    """No output for the stall time before the shell's countdown."""


@dataclass
class Volume:
    """A raw disk image the guest sees as a virtio-blk disk, as a USB stick,
    or (ide, x86 only, never read-only) as an IDE disk.

    offset is the byte at which its FAT file system starts: 0 for a bare
    volume, the partition's start on a partitioned disk. bootindex, when
    given, makes the disk a boot option of that rank (U-Boot ignores it).
    """

    image: str
    readonly: bool = False
    usb: bool = False
    offset: int = 0
    bootindex: int = None
    ide: bool = False

    @property
    def device(self):
        return "usb-storage" if self.usb else "ide-hd" if self.ide else "virtio-blk-pci"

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
    the terminal's escape sequences removed. restarts counts the times boot()
    started a stalled guest again. With tpm, the machine has a TPM 2.0:
    Debian's swtpm, started for each start of QEMU on a socket and a state
    folder of this boot's own, and stopped by its pid when QEMU does not end
    it.
    """

    def __init__(self, firmware, volumes, extra_args=(), memory_mib=None, live=None,
                 log_path=None, tpm=False):
        self.firmware = firmware
        self.memory_mib = memory_mib or firmware.memory_mib
        self.volumes = volumes
        self.extra_args = list(extra_args)
        self.live = live
        self.log_path = log_path
        self.tpm = tpm
        self._swtpm = None
        self.restarts = 0
        self._raw = ""
        self._earlier = ""
        self._mark = 0
        self._changed = threading.Condition()
        self._process = None
        self._reader = None
        self._workdir = None
        self._pending_live = ""
        self._last_output = 0.0
        self._arrivals = []
        self._typed = False
        self._at_uboot_prompt = False
        self._listings = []

    def __enter__(self):
        self._workdir = tempfile.mkdtemp(prefix="acpireport-guest-")
        self._start()
        return self

    def __exit__(self, *exc):
        self._stop()
        if self.log_path:
            with open(self.log_path, "w", encoding="latin-1") as log:
                log.write(self._earlier + self.transcript())
        shutil.rmtree(self._workdir, ignore_errors=True)
        return False

    def _command(self):
        firmware = self.firmware
        command = [*firmware.machine, "-m", str(self.memory_mib)]
        if firmware.uboot:
            command += ["-bios", firmware.code]
        else:
            command += [
                "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={firmware.code}",
                "-drive", f"if=pflash,format=raw,unit=1,file={self._variables()}",
            ]
        command += ["-display", "none", "-serial", "stdio",
                    "-monitor", f"unix:{self._monitor_path()},server=on,wait=off",
                    "-nic", "none", "-no-reboot"]
        usb_bus = ""
        if any(volume.usb for volume in self.volumes):
            if firmware.uboot:
                # U-Boot finds no xHCI controller.
                command += ["-device", "usb-ehci,id=ehci"]
                usb_bus = ",bus=ehci.0"
            else:
                command += ["-device", "qemu-xhci"]
        for index, volume in enumerate(self.volumes):
            drive = f"if=none,id=disk{index},format=raw,file={volume.image}"
            if volume.readonly:
                drive += ",readonly=on"
            device = f"{volume.device}{usb_bus if volume.usb else ''},drive=disk{index}"
            if volume.bootindex is not None:
                device += f",bootindex={volume.bootindex}"
            command += ["-drive", drive, "-device", device]
        if self.tpm:
            command += ["-chardev", f"socket,id=chrtpm,path={self._tpm_socket()}",
                        "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                        "-device", f"{firmware.tpm_device},tpmdev=tpm0"]
        return command + self.extra_args

    def _variables(self):
        return os.path.join(self._workdir, "vars.fd")

    def _monitor_path(self):
        return os.path.join(self._workdir, "monitor.sock")

    def _tpm_socket(self):
        return os.path.join(self._workdir, "tpm", "swtpm.sock")

    def _start_tpm(self):
        """Starts swtpm and waits for its socket; QEMU sends it the TPM's
        start-up, as a machine powering on does."""
        state = os.path.dirname(self._tpm_socket())
        os.makedirs(state, exist_ok=True)
        with open(os.path.join(state, "swtpm.log"), "ab") as log:
            self._swtpm = subprocess.Popen(
                ["swtpm", "socket", "--tpm2", "--tpmstate", f"dir={state}",
                 "--ctrl", f"type=unixio,path={self._tpm_socket()}"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + TPM_START_SECONDS
        while not os.path.exists(self._tpm_socket()):
            if self._swtpm.poll() is not None or time.monotonic() > deadline:
                self._stop_tpm()
                raise GuestError(f"swtpm made no socket in {state}")
            time.sleep(0.05)

    def _stop_tpm(self):
        """swtpm ends once QEMU closes its channel; otherwise by its pid."""
        if self._swtpm is None:
            return
        try:
            self._swtpm.wait(TPM_END_SECONDS)
        except subprocess.TimeoutExpired:
            self._swtpm.kill()
            self._swtpm.wait()
        self._swtpm = None
        if os.path.exists(self._tpm_socket()):
            os.remove(self._tpm_socket())

    def _start(self):
        """Starts QEMU on a fresh copy of the variable store."""
        if self.firmware.variables:
            shutil.copyfile(self.firmware.variables, self._variables())
        self._raw = ""
        self._mark = 0
        self._typed = False
        self._at_uboot_prompt = False
        self._listings = []
        self._last_output = time.monotonic()
        self._arrivals = [(self._last_output, 0)]
        if self.tpm:
            self._start_tpm()
        try:
            self._process = subprocess.Popen(self._command(), stdin=subprocess.PIPE,
                                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        except OSError:
            self._stop_tpm()
            raise
        self._reader = threading.Thread(target=self._read, args=(self._process,), daemon=True)
        self._reader.start()

    def _stop(self):
        if self._process.poll() is None:
            self._process.kill()
        self._process.wait()
        self._stop_tpm()
        # Everything the process wrote is in _raw once its reader has seen the end.
        self._reader.join()
        self._process.stdin.close()
        self._process.stdout.close()

    def _restart(self, note):
        self._stop()
        self._earlier += f"{self.transcript()}\n{note}\n"
        if self.live:
            self.live.write(f"\n{note}\n")
            self.live.flush()
        self.restarts += 1
        self._start()

    def _read(self, process):
        while True:
            data = os.read(process.stdout.fileno(), 65536)
            text = data.decode("latin-1")
            with self._changed:
                self._raw += text
                if data:
                    self._last_output = time.monotonic()
                    self._arrivals.append((self._last_output, len(self._raw)))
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

    def _clean(self, text):
        text = clean(text)
        # U-Boot's console turns the LF of each CR LF into CR LF again.
        return text.replace("\r\r\n", "\r\n") if self.firmware.uboot else text

    def longest_silence(self, after):
        """The longest time, in seconds, the console stayed silent since the
        first output of this boot that holds after (as QEMU wrote it), up
        to its last output; with the text printed just after that silence.
        None when after never came."""
        with self._changed:
            start = self._raw.find(after)
            if start == -1:
                return None
            arrivals = [(moment, end) for moment, end in self._arrivals if end > start]
            longest, text = 0.0, ""
            for (earlier, begin), (later, end) in zip(arrivals, arrivals[1:]):
                if later - earlier > longest:
                    longest, text = later - earlier, self._clean(self._raw[begin:end])
            return longest, text

    def transcript(self):
        """The console of this boot since QEMU last started."""
        with self._changed:
            return self._clean(self._raw)

    def _wait_for(self, pattern, timeout, what, stall=None):
        """Waits until pattern shows in the console after the mark; returns the
        match. With stall, raises _Stalled when the guest stays silent that long."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                text = self._clean(self._raw[self._mark:])
                found = pattern.search(text)
                if found:
                    return text, found
                if self._process.poll() is not None:
                    raise GuestError(f"the guest stopped while waiting for {what}",
                                     self._clean(self._raw))
                now = time.monotonic()
                remaining = deadline - now
                if remaining <= 0:
                    raise GuestError(f"no {what} within {timeout} s", self._clean(self._raw))
                wait = min(remaining, 0.5)
                if stall is not None:
                    silent = now - self._last_output
                    if silent >= stall:
                        raise _Stalled()
                    wait = min(wait, stall - silent)
                self._changed.wait(wait)

    def _send(self, text):
        self._typed = True
        self._process.stdin.write(text.encode("ascii"))
        self._process.stdin.flush()

    def _restartable(self, step, stall_seconds):
        """Runs step(stall), which raises _Stalled when the guest falls silent
        for stall seconds before the shell's countdown. Only a guest nothing
        but such a step has typed into can be started again without losing
        what a test did in it; any other waits until its timeout, as before."""
        if self._typed:
            return step(None)
        attempts = RESTARTS + 1
        for attempt in range(1, attempts + 1):
            try:
                return step(stall_seconds)
            except _Stalled:
                what = f"no output for {stall_seconds:g} s before the shell's countdown"
                if attempt == attempts:
                    raise GuestError(f"{what}, in each of {attempts} boots",
                                     self.transcript()) from None
                self._restart(f"--- {what}: {RESTARTED} (attempt {attempt + 1} of {attempts}) ---")

    def boot(self, timeout=90, stall_seconds=STALL_SECONDS, autoboot=False, countdown=False):
        """Boots to the shell prompt, cutting its startup countdown short
        (with countdown, letting it run out, as a user who presses nothing).
        Returns what a startup.nsh printed before the prompt came; when the
        shell showed no countdown, what was printed from the stick's
        launcher's first line on (the launcher gives the shell a command line
        that skips it), or else from the shell's banner on (a command line of
        the firmware's made it skip startup.nsh).

        On U-Boot this stops the autoboot (unless uboot_prompt() did),
        makes the volumes other than USB sticks known to U-Boot's UEFI,
        clears bootargs, which U-Boot would hand to the shell as its command
        line, and boots. With autoboot, it types nothing and U-Boot boots as
        it would by itself; after uboot_prompt(), it types only "boot".

        A guest that stays silent for stall_seconds before the countdown (or
        the launcher) is started again, at most RESTARTS times, when nothing
        had been typed into it before; each attempt has the whole timeout."""
        return self._restartable(lambda stall: self._boot(timeout, stall, autoboot, countdown),
                                 stall_seconds)

    def _boot(self, timeout, stall, autoboot, countdown):
        if self.firmware.uboot and autoboot and self._at_uboot_prompt:
            # What the autoboot would have run, bootargs and all.
            self._send("boot\r")
            self._at_uboot_prompt = False
        if self.firmware.uboot and not autoboot:
            if not self._at_uboot_prompt:
                self._stop_autoboot(timeout, stall)
            # U-Boot's UEFI offers only the block devices probed before it
            # starts, and booting probes no more than the stick.
            if any(not volume.usb and not volume.ide for volume in self.volumes):
                self._uboot_command("pci enum; virtio scan", timeout, stall)
            if any(volume.ide for volume in self.volumes):
                self._uboot_command("ide reset", timeout, stall)
            self._uboot_command("setenv bootargs", timeout, stall)
            self._send("boot\r")
            self._at_uboot_prompt = False
        text, started = self._wait_for(SHELL_STARTED, timeout, "shell countdown", stall)
        launcher = started.start() if started.group() == LAUNCHER else None
        if launcher is not None:
            # The stick's script runs at once: the stall watch ends here.
            text, started = self._wait_for(SHELL_COUNTDOWN_OR_PROMPT, timeout,
                                           "shell countdown or prompt")
        if not started.group().startswith(COUNTDOWN):
            self._mark = len(self._raw)
            if launcher is None:
                launcher = max(text.rfind(SHELL_BANNER, 0, started.start()), 0)
            return text[launcher:started.start()]
        if not countdown:
            self._send(" ")
        text, prompt = self._wait_for(PROMPT, timeout, "shell prompt")
        self._mark = len(self._raw)
        # The countdown rewrites its line; whatever follows that line is the script's.
        after = text.rfind(COUNTDOWN)
        after = text.find("\n", after)
        return text[after + 1:prompt.start()] if after != -1 else ""

    def wait_for_console(self, pattern, timeout, what):
        """Waits, typing nothing, until pattern (a re.Pattern) shows in the
        console of this boot; returns the console up to its end. For a
        guest that runs no shell: an image the firmware boots as a disk's
        boot file, say, which the harness ends by leaving the guest."""
        text, found = self._wait_for(pattern, timeout, what)
        self._mark = len(self._raw)
        return text[:found.end()]

    def uboot_prompt(self, timeout=60, stall_seconds=STALL_SECONDS):
        """Stops U-Boot's autoboot and waits for its prompt. A guest silent
        for stall_seconds before that is started again, as by boot()."""
        self._restartable(lambda stall: self._stop_autoboot(timeout, stall), stall_seconds)

    def _stop_autoboot(self, timeout, stall):
        self._wait_for(AUTOBOOT, timeout, "U-Boot's autoboot countdown", stall)
        self._send(" ")
        _, found = self._wait_for(UBOOT_PROMPT_OR_SHELL, timeout, "U-Boot's prompt", stall)
        if found.group() == SHELL_BANNER:
            raise GuestError("U-Boot booted before its autoboot was stopped", self.transcript())
        self._mark = len(self._raw)
        self._at_uboot_prompt = True

    def uboot(self, command, timeout=60):
        """Runs a command at U-Boot's prompt (after uboot_prompt()); returns its
        output up to the next prompt."""
        return self._uboot_command(command, timeout)

    def _uboot_command(self, command, timeout, stall=None):
        if not self._at_uboot_prompt:
            raise GuestError(f"'{command}' for U-Boot, which is not at its prompt",
                             self.transcript())
        self._send(command + "\r")
        text, prompt = self._wait_for(UBOOT_PROMPT, timeout,
                                      f"U-Boot's prompt after '{command}'", stall)
        self._mark = len(self._raw)
        output = text[:prompt.start()]
        # The first line is U-Boot's echo of the command.
        echo_end = output.find("\n")
        return output[echo_end + 1:] if echo_end != -1 else ""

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
        self._send(self.firmware.power_off_command + "\r")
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
        told apart by what they hold. The volumes are listed once a boot, as
        long as that finds every marker asked for: the markers are there
        before the guest starts."""
        found = self._holding(markers)
        if len(found) < len(markers):
            self._listings = [self.run(f"ls fs{index}:\\").upper()
                              for index in range(len(self.volumes))]
            found = self._holding(markers)
        missing = [marker for marker in markers if marker not in found]
        if missing:
            raise GuestError(f"no volume holds {', '.join(missing)}", self.transcript())
        return found

    def _holding(self, markers):
        """The volumes whose last listing names each marker, as a whole name."""
        found = {}
        for index, listing in enumerate(self._listings):
            for marker in markers:
                if re.search(rf"\s{re.escape(marker.upper())}\s*$", listing, re.MULTILINE):
                    found[marker] = f"fs{index}"
        return found

    def physical_memory(self, address, length, timeout=30):
        """Reads guest memory as QEMU itself holds it, through its monitor's
        pmemsave: a view of memory that owes nothing to the firmware, and
        far quicker than a dump over the serial console. UEFI maps memory one
        to one, so a physical address is the address a table gives."""
        saved = os.path.join(self._workdir, "memory.bin")
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as monitor:
            monitor.settimeout(timeout)
            monitor.connect(self._monitor_path())
            self._monitor_reply(monitor, address)
            monitor.sendall(f'pmemsave {address:#x} {length:#x} "{saved}"\n'.encode("ascii"))
            answer = self._monitor_reply(monitor, address)
        # The reply echoes the command; anything more is an error.
        lines = [line for line in ESCAPE.sub("", answer).replace("\r", "").split("\n")
                 if line.strip() and "pmemsave" not in line and line.strip() != "(qemu)"]
        if lines:
            raise GuestError(f"pmemsave at {address:#x}: {' '.join(lines)}", self.transcript())
        with open(saved, "rb") as data:
            memory = data.read()
        os.remove(saved)
        if len(memory) != length:
            raise GuestError(f"pmemsave gave {len(memory)} of {length} bytes at {address:#x}",
                             self.transcript())
        return memory

    def _monitor_reply(self, monitor, address):
        """What the monitor says up to its next prompt."""
        reply = b""
        while not reply.endswith(b"(qemu) "):
            try:
                data = monitor.recv(4096)
            except socket.timeout:
                data = b""
            if not data:
                raise GuestError(f"QEMU's monitor did not answer reading {address:#x}",
                                 self.transcript())
            reply += data
        return reply.decode("latin-1")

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
