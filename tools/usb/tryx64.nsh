# Nested, so that a failure to load this image ends at most this script
# (OVMF IA32's shell goes on, with EFI_UNSUPPORTED). The image's own status
# tells whether it saved the DSDT, not whether it ran.
AcpiReportX64.efi
if not %lasterror% == 0x3 and not %lasterror% == 0x80000003 then
  set -v arch X64
endif
