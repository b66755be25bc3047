"""Prints the figures behind the project's goals: the image within 6 KiB, and
`make test` within a minute on two cores. Figures only; nothing here fails.

Usage: bench.py IMAGE LIMIT
"""

import os
import re
import subprocess
import sys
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

    # The goal is stated for two cores: pin the run to two when there are more.
    command = ["make", "--no-print-directory", "test"]
    cores = len(os.sched_getaffinity(0))
    if cores > 2:
        command = ["taskset", "-c", ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:2])] + command
        cores = 2
    started = time.monotonic()
    result = subprocess.run(command, capture_output=True, text=True)
    seconds = time.monotonic() - started
    verdict = "passed" if result.returncode == 0 else f"failed with status {result.returncode}"
    print(f"make test on {cores} cores: {seconds:.1f} s (goal 60 s); it {verdict}")
    for line in result.stdout.splitlines():
        if re.match(r"(ok|FAIL) ", line):
            print("  " + line)


if __name__ == "__main__":
    main()
