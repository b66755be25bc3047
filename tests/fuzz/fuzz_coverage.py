#!/usr/bin/env python3
"""Prints the line and branch coverage, file by file, of the product code
that the fuzz corpus reaches, so that a reader the fuzzers never reach is
seen.

    fuzz_coverage.py BUILD SEEDS COVERAGE SOURCE...

COVERAGE/32 and COVERAGE/64 hold the targets built for i386 and x86-64
with clang's source-based coverage (make fuzz-coverage builds them). Each
runs once over every input of the corpora make fuzz kept for its
application in BUILD/fuzz-corpus, of both widths' targets (an input means
the same machine to both), and over the seeds in SEEDS (the seeds that
need no firmware are written there first). The profiles are merged and
llvm-cov's report is printed for the SOURCE files: a branch counts as
reached when either width reaches it. An input that stops a target (a finding make
fuzz left in the corpus) is left out, with a line naming it.
"""
import glob
import os
import shutil
import subprocess
import sys

import make_seeds

LLVM_PROFDATA = "llvm-profdata-19"
LLVM_COV = "llvm-cov-19"
# Inputs a target runs in one go; a batch that fails runs again in halves.
BATCH = 256


def inputs_of(build, seeds, target):
    """The corpus inputs of the fuzz targets of this name, and the seeds."""
    name = os.path.basename(target)
    files = []
    for folder in sorted(glob.glob(os.path.join(build, "fuzz-corpus", f"fuzz*-{name}"))) + [seeds]:
        files += sorted(path for path in glob.glob(os.path.join(folder, "*")) if os.path.isfile(path)
                        and not path.endswith(".done"))
    return files


def run(target, files, profiles):
    """Runs target over files; returns the files it stopped on."""
    environment = dict(os.environ, LLVM_PROFILE_FILE=os.path.join(profiles, "%p-%m.profraw"))
    result = subprocess.run([target] + files, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=environment)
    if result.returncode == 0:
        return []
    if len(files) == 1:
        return files
    half = len(files) // 2
    return run(target, files[:half], profiles) + run(target, files[half:], profiles)


def main():
    build, seeds, coverage = sys.argv[1:4]
    sources = sys.argv[4:]
    os.makedirs(seeds, exist_ok=True)
    make_seeds.write_own_seeds(seeds)
    profiles = os.path.join(coverage, "profiles")
    shutil.rmtree(profiles, ignore_errors=True)
    os.makedirs(profiles)
    targets = sorted(glob.glob(os.path.join(coverage, "*", "*Fuzz")))
    for target in targets:
        files = inputs_of(build, seeds, target)
        stopped = []
        for start in range(0, len(files), BATCH):
            stopped += run(target, files[start:start + BATCH], profiles)
        print(f"{os.path.relpath(target, coverage)}: {len(files) - len(stopped)} inputs"
              + ("" if glob.glob(os.path.join(build, "fuzz-corpus", "*")) else
                 " (only the seeds: make fuzz keeps a corpus)"))
        for path in stopped:
            print(f"  left out, it stops the target: {path}")
    merged = os.path.join(coverage, "fuzz.profdata")
    subprocess.run([LLVM_PROFDATA, "merge", "-sparse", "-o", merged]
                   + glob.glob(os.path.join(profiles, "*.profraw")), check=True)
    objects = [argument for target in targets[1:] for argument in ("-object", target)]
    subprocess.run([LLVM_COV, "report", targets[0], *objects, f"-instr-profile={merged}",
                    "-show-region-summary=false", "-show-branch-summary", *sources], check=True)


if __name__ == "__main__":
    main()
