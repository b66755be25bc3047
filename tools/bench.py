"""Prints the figures behind the project's goals: each image within 6 KiB,
and `make test` within three minutes on two cores. Figures only; nothing here
fails.

Usage: bench.py LIMIT IMAGE...
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

TEST_GOAL_SECONDS = 180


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


def main():
    limit, images = int(sys.argv[1]), sys.argv[2:]
    for image in images:
        size = os.path.getsize(image)
        print(f"{image}: {size} bytes of {limit} ({size * 100 // limit}%)")
        for name, used, stored in sections(image):
            print(f"  {name:8} {used:5} bytes used, {stored:5} in the file")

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
    time_make_test(pin, cores, ".", "with everything built")


def time_make_test(pin, cores, folder, what):
    # A make of its own, not a part of the make that started the benchmark.
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS")}
    started = time.monotonic()
    result = subprocess.run(pin + ["make", "--no-print-directory", "test"], cwd=folder,
                            capture_output=True, text=True, env=environment)
    seconds = time.monotonic() - started
    verdict = "passed" if result.returncode == 0 else f"failed with status {result.returncode}"
    print(f"make test {what}, {cores} cores: {seconds:.1f} s (goal {TEST_GOAL_SECONDS} s);"
          f" it {verdict}")
    for line in result.stdout.splitlines():
        if re.match(r"(ok|FAIL) ", line):
            print("  " + line)


if __name__ == "__main__":
    main()
