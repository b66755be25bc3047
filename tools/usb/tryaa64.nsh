# Nested, so that a failure to load this image ends only this script.
AcpiReportAa64.efi
