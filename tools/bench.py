"""Prints the figures behind the project's goals: each image within its
limit (6 KiB for AcpiReport, 24 KiB for AcpiCapture, 4 KiB for the launcher) and its SHA-256,
the stick's SHA-256, whether a build of a fresh copy of the tree in another
folder made the same stick and images, AcpiCapture
on OVMF X64 at most 1.3 times as long as the shell's `cp -r` of the folder
it wrote (tools/capture_speed.py), `make test` within three minutes on two
cores (its building and its testing apart, in seconds and CPU-seconds, and
each boot's seconds), and firmware tests that pass every time (three runs
over the built tree). Figures only; nothing here fails.

Usage: bench.py STICK IMAGE:LIMIT...
"""

import glob
import hashlib
import os
import re
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "usb"))

import guest  # noqa: E402
import stick  # noqa: E402

TEST_GOAL_SECONDS = 180
FIRMWARE_RUNS = 3
CONSOLE_LOGS = "build/firmware-tests/**/console.log"


def sections(image):
    """Each section of a PE image: its name, the bytes it uses in memory and
    the bytes it takes in the file."""
    with open(image, "rb") as pe:
        data = pe.read()
    header = struct.unpack_from("<I", data, 0x3C)[0]
    count = struct.unpack_from("<H", data, header + 6)[0]
    optional_size = struct.unpack_from("<H", data, header + 20)[0]
    table = header + 24 + optional_size
    for index in range(count):
        name, used, _, stored = struct.unpack_from("<8sIII", data, table + 40 * index)
        yield name.rstrip(b"\0").decode("ascii"), used, stored


def sha256(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


def main():
    built = [sys.argv[1]]
    print(f"{sys.argv[1]}: SHA-256 {sha256(sys.argv[1])}")
    for argument in sys.argv[2:]:
        image, limit = argument.rsplit(":", 1)
        built.append(image)
        limit = int(limit)
        size = os.path.getsize(image)
        print(f"{image}: {size} bytes of {limit} ({size * 100 // limit}%)")
        for name, used, stored in sections(image):
            print(f"  {name:8} {used:5} bytes used, {stored:5} in the file")
        print(f"  SHA-256 {sha256(image)}")

    # The goal is stated for two cores: pin the runs to two when there are more.
    pin = []
    cores = len(os.sched_getaffinity(0))
    if cores > 2:
        pin = ["taskset", "-c", ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:2])]
        cores = 2
    with tempfile.TemporaryDirectory(prefix="acpireport-bench-") as fresh:
        # A fresh copy of the tree builds everything, GoogleTest included, as CI does.
        shutil.copytree(".", fresh, dirs_exist_ok=True,
                        ignore=shutil.ignore_patterns("build", ".git", "__pycache__"))
        time_make_test(pin, cores, fresh, "from a fresh tree")
        compare_builds(built, fresh)
    time_make_test(pin, cores, ".", "with everything built")
    time_capture(pin, built)
    repeat_firmware_tests(pin, cores)


def compare_builds(built, fresh):
    """Whether the fresh tree's build, in another folder, made the same stick
    and images."""
    differing = [path for path in built if not os.path.isfile(os.path.join(fresh, path))
                 or sha256(os.path.join(fresh, path)) != sha256(path)]
    if differing:
        print(f"stick and images built in another folder: {len(differing)} of {len(built)}"
              f" differ in SHA-256: {', '.join(differing)}")
    else:
        print(f"stick and images built in another folder: the same SHA-256, all {len(built)}")


def time_capture(pin, images):
    """AcpiCapture against the shell's cp -r, as tools/capture_speed.py prints it."""
    capture = [image for image in images
               if os.path.basename(image) == stick.CAPTURE_NAME["x64"]]
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "capture_speed.py")
    result = subprocess.run(pin + [sys.executable, script, *capture], capture_output=True,
                            text=True)
    print(result.stdout, end="")
    if result.returncode != 0:
        print(result.stderr, end="")


def timed(command, folder):
    """Runs command in folder, a make of its own and not a part of the make
    that started the benchmark. Returns its result, its seconds, and the
    CPU-seconds of all it waited for."""
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS")}
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    result = subprocess.run(command, cwd=folder, capture_output=True, text=True,
                            env=environment)
    seconds = time.monotonic() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return result, seconds, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def time_make_test(pin, cores, folder, what):
    """make test, timed as what it builds first (make test-build) and then
    what it tests, each in seconds and CPU-seconds."""
    make = pin + ["make", "--no-print-directory"]
    build, build_seconds, build_cpu = timed(make + ["test-build"], folder)
    result, seconds, cpu = build, 0.0, 0.0
    if build.returncode == 0:
        result, seconds, cpu = timed(make + ["test"], folder)
    verdict = "passed" if result.returncode == 0 else f"failed with status {result.returncode}"
    print(f"make test {what}, {cores} cores: {build_seconds + seconds:.1f} s,"
          f" {build_cpu + cpu:.0f} CPU-seconds (goal {TEST_GOAL_SECONDS} s); it {verdict}")
    print(f"  building, the fuzz targets too: {build_seconds:.1f} s, {build_cpu:.0f} CPU-seconds")
    print(f"  testing: {seconds:.1f} s, {cpu:.0f} CPU-seconds")
    for line in result.stdout.splitlines():
        if re.match(r"(ok|FAIL) |[0-9]+ of [0-9]+ firmware scenarios|Ran [0-9]+ tests|"
                    r"fuzz(32|64)-|build/host(32|64)/HostTests$|\[==========\] .* ran", line):
            print("    " + line)
    if result.returncode != 0:
        print(result.stdout[-3000:], result.stderr[-3000:], sep="\n")


def repeat_firmware_tests(pin, cores):
    passed = 0
    print(f"firmware tests {FIRMWARE_RUNS} times over the built tree, {cores} cores:")
    for run in range(1, FIRMWARE_RUNS + 1):
        started_at = time.time()
        started = time.monotonic()
        result = subprocess.run(pin + [sys.executable, "tests/firmware/run_tests.py", "build"],
                                capture_output=True, text=True)
        seconds = time.monotonic() - started
        passed += result.returncode == 0
        verdict = "passed" if result.returncode == 0 else f"failed with status {result.returncode}"
        summary = [line for line in result.stdout.splitlines() if "scenarios passed" in line]
        print(f"  run {run}: {seconds:.1f} s, {verdict}"
              f"{'; ' + summary[-1].split(' (')[0] if summary else ''};"
              f" {restarted_boots(started_at)} boots started again after a stall")
        # A failure in one of the runs is the thing to look into: its whole
        # report, with the guest's last output, is printed.
        failing = False
        for line in result.stdout.splitlines():
            if re.match(r"(ok|FAIL) |[0-9]+ of [0-9]+ firmware scenarios", line):
                failing = line.startswith("FAIL ")
            if failing:
                print("    " + line)
    print(f"firmware tests: {passed} of {FIRMWARE_RUNS} runs passed")


def restarted_boots(since):
    """How many boots whose log was written after since were started again."""
    count = 0
    for path in glob.glob(CONSOLE_LOGS, recursive=True):
        if os.path.getmtime(path) >= since:
            with open(path, encoding="latin-1") as log:
                count += guest.RESTARTED in log.read()
    return count


if __name__ == "__main__":
    main()
