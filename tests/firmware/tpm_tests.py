"""Which boots of the firmware scenarios have a TPM 2.0, and the fuzz seeds
they leave. They add no boot of their own: the boots that run AcpiCapture
anyway get Debian's swtpm, and tpm_model checks every capture folder of
every boot, with a TPM or without.
"""

import os

import tpm_model

# The boots (architecture, scenario) given a TPM: a capture boot on each
# firmware with TCG2, U-Boot on ARM as it comes, and U-Boot on x86, which
# has a TPM driver but no TCG2.
TPM_BOOTS = {("ia32", "capture"), ("x64", "capture"), ("aa64", "capture"),
             ("aa64", "uboot-stick-no-acpi"), ("x64", "uboot-stick")}


def has_tpm(scenario):
    return (scenario.firmware.arch, scenario.name) in TPM_BOOTS


def write_fuzz_seeds(folder, files, name):
    """Seeds for the TPM's fuzz targets from a capture folder that passed:
    its log, after the offset of its last event as EventLogFuzz takes it,
    and swtpm's own answers to the commands AcpiCapture sends."""
    log = files.get(tpm_model.EVENT_LOG_FILE)
    if log is None:
        return
    _, ends = tpm_model.walk(log)
    last = ends[-2] if len(ends) > 1 else 0
    seeds = os.path.join(folder, "tpm-" + name)
    os.makedirs(seeds, exist_ok=True)
    with open(os.path.join(seeds, "eventlog.bin"), "wb") as out:
        out.write(last.to_bytes(4, "little") + log)
    for answer, data in tpm_model.host_tpm().answers.items():
        with open(os.path.join(seeds, answer + ".bin"), "wb") as out:
            out.write(data)
