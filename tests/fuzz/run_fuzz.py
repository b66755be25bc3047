#!/usr/bin/env python3
"""Runs each fuzz target for a while and prints a line for each: its runs and
its findings.

    run_fuzz.py SECONDS BUILD SEEDS TARGET...

SEEDS is the folder of seed inputs the firmware tests' capture scenario
writes from QEMU's own tables, one SEEDS/ARCH.done beside them for each
firmware it wrote them for; the seeds that need no firmware
(make_seeds.py --own) are written there too. The targets start once every one of
SEED_FIRMWARES is done, or after WAIT_SECONDS (a scenario that failed
writes none: that is the firmware tests' failure, and the targets then
start with the seeds there are). They run side by side, all at once: each runs for SECONDS of
the clock, so that the whole takes SECONDS whatever the number of
processors, which the targets share when there are fewer of them. Each
keeps its corpus in BUILD/fuzz-corpus/NAME (SEEDS are read besides), its
findings in
BUILD/fuzz-findings/NAME and libFuzzer's output in BUILD/fuzz-logs/NAME.log.
libFuzzer stops at a finding; the target then starts again for the time
that is left, so that one fault does not hide the others. Findings that
end the same way (the same sanitizer report in the same function, or the
same failed expectation) count once; an expectation found failing is not
checked again in the later starts. The exit status is 1 when any target found anything.
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import time

import make_seeds

# The firmwares whose tables seed the targets, and how long to wait for them.
SEED_FIRMWARES = ("x64", "aa64")
WAIT_SECONDS = 300

# A bound on starts, for a target that fails at once on every input.
MAX_STARTS = 1000
# A run that takes longer is a finding: no input should take a second.
RUN_TIMEOUT_SECONDS = 10


def name_of(target):
    return os.path.basename(os.path.dirname(target)) + "-" + os.path.basename(target)


def ending(log):
    """What a libFuzzer run that stopped on a finding stopped on: the failed
    expectation, or the sanitizer's report and the first frame of ours."""
    failures = re.findall(r"^\S+: Failure\n(?:Failed\n)?(.*)$", log, re.MULTILINE)
    if failures:
        return failures[-1]
    kind = re.search(r"^SUMMARY: (\w+Sanitizer: [\w-]+)", log, re.MULTILINE)
    kind = kind.group(1) if kind else "stopped"
    for frame in re.finditer(r"^\s*#\d+ 0x[0-9a-f]+ in (.+) (\S+)$", log, re.MULTILINE):
        if frame.group(2).startswith(os.getcwd()) or "/tests/" in frame.group(2) or not frame.group(2).startswith("/"):
            if not frame.group(1).startswith(("__asan", "__interceptor", "__sanitizer", "__ubsan")):
                return f"{kind} in {frame.group(1)}"
    location = re.search(r"^(\S+:\d+:\d+): runtime error", log, re.MULTILINE)
    return f"{kind} at {location.group(1)}" if location else kind


def environment(known):
    """The sanitizers name functions only with a symbolizer they are shown;
    FUZZ_KNOWN lists the failed expectations found already."""
    symbolizer = shutil.which("llvm-symbolizer-19") or shutil.which("llvm-symbolizer")
    extra = {"FUZZ_KNOWN": "\n".join(known)}
    if symbolizer:
        extra["ASAN_SYMBOLIZER_PATH"] = symbolizer
    return dict(os.environ, **extra)


def fuzz(target, seconds, build, seeds):
    name = name_of(target)
    corpus = os.path.join(build, "fuzz-corpus", name)
    findings_folder = os.path.join(build, "fuzz-findings", name)
    os.makedirs(corpus, exist_ok=True)
    os.makedirs(findings_folder, exist_ok=True)
    log_path = os.path.join(build, "fuzz-logs", name + ".log")
    os.makedirs(os.path.dirname(log_path), exist_ok=True)
    runs = 0
    findings = {}  # ending to the input that showed it
    deadline = time.monotonic() + seconds
    with open(log_path, "w") as log_file:
        for _ in range(MAX_STARTS):
            left = int(deadline - time.monotonic())
            if left < 1:
                break
            before = set(os.listdir(findings_folder))
            command = [target, f"-max_total_time={left}", f"-timeout={RUN_TIMEOUT_SECONDS}",
                       "-print_final_stats=1", f"-artifact_prefix={findings_folder}/", corpus, seeds]
            result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    text=True, errors="replace", env=environment(findings))
            log_file.write(result.stdout)
            executed = re.findall(r"stat::number_of_executed_units: (\d+)", result.stdout)
            if executed:
                runs += int(executed[-1])
            else:
                done = re.findall(r"^#(\d+)", result.stdout, re.MULTILINE)
                runs += int(done[-1]) if done else 0
            if result.returncode == 0:
                break
            new = sorted(set(os.listdir(findings_folder)) - before)
            findings.setdefault(ending(result.stdout),
                                os.path.join(findings_folder, new[0]) if new else log_path)
    summary = f"{name}: {runs} runs in {seconds} s, {len(findings)} findings"
    details = [f"  {ending}: {path}" for ending, path in findings.items()]
    return summary, details, bool(findings)


def main():
    seconds, build, seeds = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    targets = sys.argv[4:]
    waited = time.monotonic() + WAIT_SECONDS
    missing = list(SEED_FIRMWARES)
    while missing and time.monotonic() < waited:
        missing = [arch for arch in missing if not os.path.exists(os.path.join(seeds, arch + ".done"))]
        if missing:
            time.sleep(1)
    if missing:
        print(f"no seeds from {', '.join(missing)}: the targets start with the seeds there are")
    os.makedirs(seeds, exist_ok=True)
    make_seeds.write_own_seeds(seeds)
    found = False
    with concurrent.futures.ThreadPoolExecutor(len(targets)) as pool:
        for summary, details, any_found in pool.map(lambda target: fuzz(target, seconds, build, seeds),
                                                    targets):
            print(summary)
            for line in details:
                print(line)
            found = found or any_found
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
