"""Stands in for QEMU in the harness's own tests: plays one firmware's
console on standard input and output, as QEMU's -serial stdio gives it.

Usage: fake_qemu.py LOG MODES [QEMU ARGUMENTS...]

MODES lists, comma-separated, what each start in turn does; the start's
number is the count of lines in LOG, where each start appends its
arguments as a JSON list:

  stall        prints a banner, then falls silent, as AAVMF now and then does
  late-stall   shows the shell's countdown, then falls silent
  edk2         the built-in shell: countdown (a key ends it, or it runs
               out after COUNTDOWN_SECONDS), then prompt and commands
  uboot        U-Boot: a key within 2 s stops its autoboot and gives its
               prompt; `boot` or the autoboot starts the shell, whose CR LF
               comes out as CR CR LF as under U-Boot, and which runs
               startup.nsh only when bootargs were cleared
  uboot-slow   U-Boot that falls silent for 2 s after `boot`
  stick        the stick's launcher on EDK II: its first line, then the
               shell runs startup.nsh at once, with no banner or countdown
  stick-stall  the launcher's first line, then silence
  exit         ends at once with status 1, as QEMU does on arguments it refuses

The shell's `ls fsN:\` lists one file, NAME.tag, for the N-th disk
(-drive if=none,...) whose image is NAME.img.

A variable store (-drive if=pflash,...,unit=1,file=F) must hold "fresh"
when it starts; each start then writes into it, as the firmware does.
"""

import json
import os
import re
import select
import sys
import time

SCRIPT_OUTPUT = "startup.nsh ran\n"
COMMAND_OUTPUT = "line one\nline two\n"
RAN_OUT = "no key was pressed\n"
# Short, but long enough that a key the harness sends at once always comes first.
COUNTDOWN_SECONDS = 3
BOOTARGS_LINE = "'init=/sbin/init' is not recognized as an internal or external command.\n"
LAUNCHER_LINE = "AcpiReport: starting the UEFI Shell for X64 on this stick.\n"
# The names of the disks' images, without .img, in the order of the arguments.
DISKS = []


def write(text, newline="\r\n"):
    sys.stdout.write(text.replace("\n", newline))
    sys.stdout.flush()


def read_key():
    return os.read(0, 1).decode("ascii")


def read_line():
    """A line as a terminal sends it, ended by CR; None when input ends."""
    line = ""
    while True:
        key = read_key()
        if not key:
            return None
        if key == "\r":
            return line
        line += key


def fall_silent():
    while True:
        time.sleep(60)


def shell(newline, countdown=True, launched=False):
    """The shell: banner and countdown, banner and a command line's error
    (without countdown), or as the stick's launcher starts it, the script
    at once."""
    if launched:
        write(SCRIPT_OUTPUT, newline)
    elif countdown:
        write("UEFI Interactive Shell v2.2\n", newline)
        write("Press ESC in 5 seconds to skip startup.nsh or any other key to continue.\n",
              newline)
        if key_within(COUNTDOWN_SECONDS) is None:
            write(RAN_OUT, newline)
        write(SCRIPT_OUTPUT, newline)
    else:
        write("UEFI Interactive Shell v2.2\n" + BOOTARGS_LINE, newline)
    while True:
        write("Shell> ", newline)
        command = read_line()
        if command is None:
            return 1
        write(command + "\n", newline)
        if command in ("reset", "reset -s"):
            return 0
        listed = re.fullmatch(r"ls fs([0-9]+):\\", command)
        if listed and int(listed.group(1)) < len(DISKS):
            write(f"Directory of: fs{listed.group(1)}:\\\n"
                  f"12/25/2026  16:02       5  {DISKS[int(listed.group(1))]}.tag\n", newline)
        else:
            write("0x0\n" if command == "echo %lasterror%" else COMMAND_OUTPUT, newline)


def key_within(seconds):
    return read_key() if select.select([0], [], [], seconds)[0] else None


def uboot(slow):
    write("U-Boot 2023.01\nHit any key to stop autoboot:  4 ")
    for left in range(3, -1, -1):
        if key_within(0.5):
            break
        write(f"\b\b\b {left} ")
    else:
        return shell("\r\r\n", countdown=False)
    write("\n")
    bootargs = True
    while True:
        write("=> ")
        command = read_line()
        if command is None:
            return 1
        write(command + "\n")
        if command == "boot":
            if slow:
                time.sleep(2)
            return shell("\r\r\n", countdown=not bootargs)
        if command == "reset":
            return 0
        if command == "setenv bootargs":
            bootargs = False
        else:
            write(f"U-Boot ran {command}\n")


def check_variables(arguments, start):
    for argument in arguments:
        if argument.startswith("if=pflash") and "unit=1" in argument:
            path = argument.split("file=", 1)[1]
            with open(path) as store:
                if store.read() != "fresh":
                    write("the variable store is not fresh\n")
                    return False
            with open(path, "w") as store:
                store.write(f"written by start {start}")
    return True


def main():
    log, modes, arguments = sys.argv[1], sys.argv[2].split(","), sys.argv[3:]
    drives = [argument.split("file=", 1)[1].split(",")[0] for argument in arguments
              if argument.startswith("if=none,")]
    DISKS.extend(os.path.splitext(os.path.basename(drive))[0] for drive in drives)
    with open(log, "a+") as starts:
        starts.seek(0)
        start = len(starts.readlines()) + 1
        starts.write(json.dumps(arguments) + "\n")
    if not check_variables(arguments, start):
        return 1
    mode = modes[min(start, len(modes)) - 1]
    if mode == "stall":
        write("UEFI firmware (version fake)\n")
        fall_silent()
    if mode == "late-stall":
        write("Press ESC in 5 seconds to skip startup.nsh or any other key to continue.\n")
        fall_silent()
    if mode == "edk2":
        return shell("\r\n")
    if mode.startswith("stick"):
        write("BdsDxe: starting Boot0001 \"UEFI QEMU USB HARDDRIVE\"\n" + LAUNCHER_LINE)
        if mode == "stick-stall":
            fall_silent()
        return shell("\r\n", launched=True)
    if mode == "exit":
        return 1
    return uboot(mode == "uboot-slow")


if __name__ == "__main__":
    sys.exit(main())
