# Nested, so that a failure to load this image ends only this script.
AcpiReportIa32.efi
