"""What AcpiCapture saves of the firmware's state beside its tables, each
part worked out from the guest while it runs: the memory map, the TPM, the
Secure Boot keys and the boot entries. A part is a class in a
module of its own, listed in PARTS in the order AcpiCapture prints its
lines; smbios_model.captured makes one of each for every run it models.

A part is made as part(memory, capture), memory an acpi_model.GuestMemory
of the running guest and capture the run's smbios_model.Capture (its ACPI
tables and its Handover). It gives
- lines(saving): its console lines, each a line or a re.Pattern, which
  follow the SMBIOS and device-tree lines; saving is whether the run could
  make its folder;
- firmware_lines(): firmware.txt's lines of it, (name, value) each, which
  follow the System UUID line; a value may be a pattern (re.Pattern);
- check_files(files, where): checks its files among files (name to bytes,
  one capture folder) and returns the others.
"""

import memboot_model
import secureboot_model
import tpm_model

PARTS = [memboot_model.MemoryMap, tpm_model.Tpm, secureboot_model.SecureBoot,
         memboot_model.BootEntries]


def collect(memory, capture):
    """One of each part for the run capture models."""
    return [part(memory, capture) for part in PARTS]
