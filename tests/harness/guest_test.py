"""The guest harness's own tests, against a fake QEMU (fake_qemu.py): a boot
that stalls before the shell's countdown is started again, one that stalls
after it (or after the stick's launcher) is not, U-Boot is driven to its
shell, the stick's script runs with nothing typed, a guest without a shell
is waited on without typing, volumes are found by their markers, each
firmware gets the QEMU command it needs, and a boot's TPM is its own.

Usage: python3 tests/harness/guest_test.py
"""

import json
import os
import re
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))

import guest  # noqa: E402

FAKE = os.path.join(HERE, "fake_qemu.py")
# Long enough for the fake to start on a busy machine, short enough to test
# quickly; the fake's U-Boot never stays silent as long but for uboot-slow.
STALL = 1.0
TIMEOUT = 10


def restarted(attempt):
    return (f"--- no output for 1 s before the shell's countdown: boot started again"
            f" (attempt {attempt} of 3) ---")


def processes(text):
    """The pids of the processes whose command line holds text."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as command:
                if text.encode() in command.read():
                    found.append(int(pid))
        except OSError:
            pass  # ended meanwhile
    return found


class FakeGuestTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="acpireport-harness-")
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.cases = 0

    def guest(self, modes, kind=guest.EDK2, volumes=None, tpm=False):
        """A guest on the fake, with a work folder of its own."""
        self.cases += 1
        self.case = os.path.join(self.folder, str(self.cases))
        os.mkdir(self.case)
        variables = None
        if kind == guest.EDK2:
            variables = os.path.join(self.case, "vars.fd")
            with open(variables, "w") as store:
                store.write("fresh")
        firmware = guest.Firmware(
            "x64", "fake", (sys.executable, FAKE, os.path.join(self.case, "starts"), modes),
            os.path.join(self.case, "code.fd"), variables, 256, 8, kind,
            "reset -s" if kind == guest.EDK2 else "reset")
        if volumes is None:
            volumes = [guest.Volume(os.path.join(self.case, "stick.img"), usb=True)]
        return guest.Guest(firmware, volumes, log_path=os.path.join(self.case, "console.log"),
                           tpm=tpm)

    def starts(self):
        """The arguments the fake was started with, for each of its starts."""
        with open(os.path.join(self.case, "starts")) as log:
            return [json.loads(line) for line in log]

    def console(self):
        with open(os.path.join(self.case, "console.log"), encoding="latin-1", newline="") as log:
            return log.read()

    def test_stalls_before_the_countdown_start_the_boot_again(self):
        for modes, restarts in (("edk2", 0), ("stall,edk2", 1), ("stall,stall,edk2", 2)):
            with self.subTest(modes=modes):
                with self.guest(modes) as machine:
                    self.assertEqual(machine.boot(TIMEOUT, STALL), "startup.nsh ran\r\n")
                    self.assertEqual(machine.run("dir"), "line one\r\nline two\r\n")
                    machine.power_off()
                self.assertEqual(machine.restarts, restarts)
                starts = self.starts()
                self.assertEqual(len(starts), restarts + 1)
                self.assertEqual(starts[0], starts[-1], "each start has the same command")
                console = self.console()
                self.assertEqual(console.count("UEFI firmware (version fake)"), restarts)
                for attempt in range(2, restarts + 2):
                    self.assertIn(restarted(attempt), console)
                self.assertNotIn(f"(attempt {restarts + 2} of 3)", console)
                self.assertTrue(console.endswith("reset -s\r\n"), "the last boot's output last")

    def test_three_stalls_fail(self):
        with self.guest("stall") as machine:
            with self.assertRaisesRegex(guest.GuestError, "in each of 3 boots"):
                machine.boot(TIMEOUT, STALL)
        self.assertEqual(len(self.starts()), 3)
        self.assertEqual(self.console().count("UEFI firmware (version fake)"), 3)

    def test_a_stall_after_the_countdown_fails_at_the_timeout(self):
        with self.guest("late-stall") as machine:
            with self.assertRaisesRegex(guest.GuestError, "no shell prompt within 2 s"):
                machine.boot(2, STALL)
        self.assertEqual(len(self.starts()), 1)

    def test_a_stall_in_uboot_starts_it_again_and_types_all_again(self):
        with self.guest("uboot-slow,uboot", guest.UBOOT) as machine:
            self.assertEqual(machine.boot(TIMEOUT, STALL), "startup.nsh ran\r\n")
            machine.power_off()
        self.assertEqual(len(self.starts()), 2)
        console = self.console()
        first, second = console.split(restarted(2))
        for attempt in (first, second):
            typed = [line for line in attempt.splitlines() if line.startswith("=> ")]
            self.assertEqual(typed, ["=> setenv bootargs", "=> boot"])

    def test_a_guest_typed_into_waits_out_a_stall(self):
        with self.guest("uboot-slow", guest.UBOOT) as machine:
            machine.uboot_prompt(TIMEOUT, STALL)
            self.assertEqual(machine.uboot("version"), "U-Boot ran version\r\n")
            self.assertEqual(machine.boot(TIMEOUT, STALL), "startup.nsh ran\r\n")
            machine.power_off()
        self.assertEqual(len(self.starts()), 1)

    def test_uboot_output_has_clean_lines(self):
        with self.guest("uboot", guest.UBOOT) as machine:
            self.assertEqual(machine.boot(TIMEOUT, STALL), "startup.nsh ran\r\n")
            self.assertEqual(machine.run("dir"), "line one\r\nline two\r\n")
            machine.power_off()
        self.assertNotIn("\r\r\n", self.console())

    def test_uboot_autoboot_hands_the_shell_its_bootargs(self):
        with self.guest("uboot", guest.UBOOT) as machine:
            started = machine.boot(TIMEOUT, STALL, autoboot=True)
            machine.power_off()
        self.assertTrue(started.startswith(guest.SHELL_BANNER), started)
        self.assertIn("'init=/sbin/init' is not recognized", started)
        self.assertNotIn("startup.nsh ran", started)

    def test_a_boot_from_uboots_prompt_keeps_its_bootargs(self):
        with self.guest("uboot-slow", guest.UBOOT) as machine:
            machine.uboot_prompt(TIMEOUT, STALL)
            started = machine.boot(TIMEOUT, STALL, autoboot=True)
            silence, after = machine.longest_silence("=> boot")
            self.assertIsNone(machine.longest_silence("never shown"))
            machine.power_off()
        typed = [line for line in self.console().splitlines() if line.startswith("=> ")]
        self.assertEqual(typed, ["=> boot"])
        self.assertIn("'init=/sbin/init' is not recognized", started)
        # The fake falls silent for 2 s after boot, then starts the shell.
        self.assertGreaterEqual(silence, 2.0)
        self.assertLess(silence, 2.0 + STALL)
        self.assertTrue(after.startswith(guest.SHELL_BANNER), after)

    def test_a_boot_that_waits_out_the_countdown_types_nothing_into_it(self):
        # U-Boot's own autoboot is stopped and its bootargs cleared, as before.
        for kind, modes, autoboot in ((guest.EDK2, "edk2", True), (guest.UBOOT, "uboot", False),
                                      (guest.EDK2, "edk2", False)):
            with self.subTest(kind=kind, autoboot=autoboot):
                with self.guest(modes, kind) as machine:
                    self.assertEqual(machine.boot(TIMEOUT, STALL, autoboot, countdown=True),
                                     "no key was pressed\r\nstartup.nsh ran\r\n")
                    machine.power_off()

    def test_a_boot_of_the_stick_gives_what_followed_its_launcher(self):
        with self.guest("stick") as machine:
            started = machine.boot(TIMEOUT, STALL)
            self.assertEqual(machine.run("dir"), "line one\r\nline two\r\n")
            machine.power_off()
        self.assertEqual(started, "AcpiReport: starting the UEFI Shell for X64 on this stick.\r\n"
                                  "startup.nsh ran\r\n")

    def test_a_stall_after_the_launcher_fails_at_the_timeout(self):
        # The launcher's script may write on the stick: no second boot.
        with self.guest("stick-stall,stick") as machine:
            with self.assertRaisesRegex(guest.GuestError, "no shell countdown or prompt within 2 s"):
                machine.boot(2, STALL)
        self.assertEqual(len(self.starts()), 1)

    def test_each_start_has_a_tpm_of_its_own_stopped_by_its_pid(self):
        # The fake never opens swtpm's socket, so swtpm never ends by itself.
        with self.guest("stall,edk2", tpm=True) as machine:
            machine.boot(TIMEOUT, STALL)
            running = machine._swtpm.pid
            machine.power_off()
        starts = self.starts()
        self.assertEqual(len(starts), 2)
        for arguments in starts:
            socket = re.search(r"socket,id=chrtpm,path=(\S+/tpm/swtpm\.sock)", " ".join(arguments))
            self.assertIsNotNone(socket, arguments)
            self.assertEqual(arguments[-4:], ["-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                                              "-device", "tpm-tis,tpmdev=tpm0"])
        self.assertEqual(processes(socket.group(1)), [], "an swtpm of the boot still runs")
        self.assertNotIn(running, processes("swtpm"))

    def test_a_wait_for_the_console_types_nothing_and_ends_at_its_text(self):
        # The shell's countdown runs out only when nothing is typed; the
        # prompt is the last the fake shows before a command.
        with self.guest("edk2") as machine:
            console = machine.wait_for_console(guest.PROMPT, TIMEOUT, "shell prompt")
            self.assertTrue(console.endswith("no key was pressed\r\nstartup.nsh ran\r\nShell> "),
                            console)
            self.assertEqual(machine.run("dir"), "line one\r\nline two\r\n")
            machine.power_off()
        with self.guest("stall") as machine:
            with self.assertRaisesRegex(guest.GuestError, "no shell prompt within 2 s"):
                machine.wait_for_console(guest.PROMPT, 2, "shell prompt")
        self.assertEqual(len(self.starts()), 1)
    def test_volumes_are_told_apart_by_whole_names_and_listed_once(self):
        volumes = [guest.Volume(os.path.join(self.folder, name + ".img"))
                   for name in ("full", "nearlyfull")]
        with self.guest("edk2", volumes=volumes) as machine:
            machine.boot(TIMEOUT, STALL)
            self.assertEqual(machine.find_volumes(["full.tag", "nearlyfull.tag"]),
                             {"full.tag": "fs0", "nearlyfull.tag": "fs1"})
            self.assertEqual(machine.find_volumes(["nearlyfull.tag"]), {"nearlyfull.tag": "fs1"})
            with self.assertRaisesRegex(guest.GuestError, "no volume holds other.tag"):
                machine.find_volumes(["other.tag"])
            machine.power_off()
        # Listed once, and again for the marker no listing named.
        listed = [line for line in self.console().splitlines() if line.startswith("Shell> ls ")]
        self.assertEqual(listed, ["Shell> ls fs0:\\", "Shell> ls fs1:\\"] * 2)

    def test_commands(self):
        stick = guest.Volume("stick.img", usb=True)
        cases = (
            (guest.EDK2, [guest.Volume("disk.img", readonly=True), stick,
                          guest.Volume("ide.img", ide=True, bootindex=0)], [
                "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=CODE",
                "-drive", "if=pflash,format=raw,unit=1,file=VARIABLES",
                "-display", "none", "-serial", "stdio", "-monitor", "unix:MONITOR,server=on,wait=off",
                "-nic", "none",
                "-no-reboot", "-device", "qemu-xhci",
                "-drive", "if=none,id=disk0,format=raw,file=disk.img,readonly=on",
                "-device", "virtio-blk-pci,drive=disk0",
                "-drive", "if=none,id=disk1,format=raw,file=stick.img",
                "-device", "usb-storage,drive=disk1",
                "-drive", "if=none,id=disk2,format=raw,file=ide.img",
                "-device", "ide-hd,drive=disk2,bootindex=0"]),
            (guest.UBOOT, [stick, guest.Volume("disk.img")], [
                "-bios", "CODE",
                "-display", "none", "-serial", "stdio", "-monitor", "unix:MONITOR,server=on,wait=off",
                "-nic", "none",
                "-no-reboot", "-device", "usb-ehci,id=ehci",
                "-drive", "if=none,id=disk0,format=raw,file=stick.img",
                "-device", "usb-storage,bus=ehci.0,drive=disk0",
                "-drive", "if=none,id=disk1,format=raw,file=disk.img",
                "-device", "virtio-blk-pci,drive=disk1"]),
        )
        for kind, volumes, expected in cases:
            with self.subTest(kind=kind):
                with self.guest("edk2" if kind == guest.EDK2 else "uboot", kind,
                                volumes) as machine:
                    machine.boot(TIMEOUT, STALL)
                    machine.power_off()
                arguments = " ".join(self.starts()[0])
                arguments = arguments.replace(machine.firmware.code, "CODE")
                arguments = re.sub(r"file=\S*/vars\.fd", "file=VARIABLES", arguments)
                arguments = re.sub(r"unix:\S*/monitor\.sock", "unix:MONITOR", arguments)
                self.assertEqual(arguments, " ".join(["-m", "256", *expected]))


if __name__ == "__main__":
    unittest.main()
