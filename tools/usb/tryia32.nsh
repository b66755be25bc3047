# Nested, so that a failure to load this image ends only this script.
# Once loaded, it ran: its own status says whether it saved the DSDT, which
# startup.nsh learns from the run on the screen.
AcpiReportIa32.efi
echo -off
