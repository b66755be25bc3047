"""Prints the figures behind the project's goals: the image within 6 KiB, and
`make test` within a minute on two cores. Figures only; nothing here fails.

Usage: bench.py IMAGE LIMIT
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time


def sections(image):
    listing = subprocess.run(["llvm-readobj-19", "--sections", image], capture_output=True,
                             text=True, check=True).stdout
    for block in listing.split("Section {")[1:]:
        name = re.search(r"Name: (\S+)", block).group(1)
        used = int(re.search(r"VirtualSize: (0x[0-9A-F]+)", block).group(1), 16)
        stored = int(re.search(r"RawDataSize: (\d+)", block).group(1))
        yield name, used, stored


def main():
    image, limit = sys.argv[1], int(sys.argv[2])
    size = os.path.getsize(image)
    print(f"image: {size} bytes of {limit} ({size * 100 // limit}%)")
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
    print(f"make test {what}, {cores} cores: {seconds:.1f} s (goal 60 s); it {verdict}")
    for line in result.stdout.splitlines():
        if re.match(r"(ok|FAIL) ", line):
            print("  " + line)


if __name__ == "__main__":
    main()
