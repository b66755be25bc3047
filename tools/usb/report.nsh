# Runs AcpiReport and AcpiCapture for %arch% from the stick %stick%, the
# current volume, as startup.nsh sets them.
#
# A redirection that fails ends the script before it can say why; cp only
# fails.
set -v out report.txt
cp -q ACPIREPORT.TXT report.txt > nul
if not %lasterror% == 0 then
  set -v out nul
  echo "AcpiReport: %stick% is write-protected, so the report goes to the screen only."
endif
if exist dsdt.aml then
  rm -q dsdt.aml > nul
endif
echo "AcpiReport: this machine is %arch%; its report follows."
# The report once into report.txt and once on the screen: a redirection
# goes to one place only.
AcpiReport%arch%.efi >a %out%
AcpiReport%arch%.efi
# An error means the DSDT was not saved; 0 with no dsdt.aml, that the
# firmware named none to save.
set -v reported %lasterror%

# AcpiCapture saves in the first \acpi\N that does not exist yet, up to
# \acpi\99999; the same look here tells where that is.
set -v folder none
for %n run (1 99999)
  if not exist \acpi\%n then
    set -v folder acpi\%n
    goto capture
  endif
endfor
:capture
AcpiCapture%arch%.efi
set -v captured %lasterror%

# Checked first: U-Boot fails to make a folder on a write-protected stick
# with EFI_NOT_FOUND, which AcpiCapture then ends with.
if %out% == nul then
  echo "AcpiReport: nothing saved: %stick% is write-protected."
  goto done
endif
# Firmware that describes the machine by a device tree has no ACPI entry,
# so the report is empty. AcpiCapture then saves the rest with no
# acpidump.txt, or when there is nothing at all ends with EFI_NOT_FOUND,
# which the 64-bit shells show without its error bit.
if %captured% == 0xE or %captured% == 0x8000000E then
  if %out% == report.txt then
    rm -q report.txt
  endif
  echo "AcpiReport: this machine's firmware publishes no ACPI tables, SMBIOS or device tree, so there is nothing to report or save."
  goto done
endif
if %captured% == 0x0 and not exist %folder%\acpidump.txt then
  if %out% == report.txt then
    rm -q report.txt
  endif
  echo "AcpiReport: this machine's firmware publishes no ACPI tables; saved in %stick%:\%folder%:"
  if exist %folder%\fdt.dtb then
    echo "AcpiReport:   fdt.dtb, the device tree (dtc -I dtb -O dts fdt.dtb)"
  endif
  if exist %folder%\smbios.bin then
    echo "AcpiReport:   smbios.bin, the SMBIOS tables (dmidecode --from-dump smbios.bin)"
  endif
  if exist %folder%\smbios3.bin then
    echo "AcpiReport:   smbios3.bin, the SMBIOS tables (dmidecode --from-dump smbios3.bin)"
  endif
  echo "AcpiReport:   firmware.txt, the firmware and machine they came from"
  goto done
endif

# The user reads the stick on another computer, which shows its label, not
# the shell's name for it; stick.py puts the label in for %label%.
echo "AcpiReport: the results are on this USB stick, %label% (%stick%: here):"
# On firmware with an RSDT only, AcpiReport names no DSDT to save, but
# AcpiCapture saves the one the FADT names.
if %reported% == 0x0 and exist dsdt.aml then
  echo "AcpiReport: report.txt holds the whole report, dsdt.aml the DSDT"
else
  if %captured% == 0x0 and exist %folder%\dsdt.dat then
    echo "AcpiReport: report.txt holds the whole report; the DSDT is %folder%\dsdt.dat"
  else
    echo "AcpiReport: report.txt holds the whole report; no DSDT saved (see the report)"
  endif
endif
if %captured% == 0x0 then
  echo "AcpiReport: %folder% holds every table: acpidump.txt, and each as a .dat file"
  echo "AcpiReport: for a bug report attach report.txt and %folder%\acpidump.txt"
  if exist %folder%\firmware.txt then
    echo "AcpiReport: and %folder%\firmware.txt"
  endif
  echo "AcpiReport: never attach msdm.dat: it holds the Windows product key"
  goto done
endif
# EFI_ABORTED: root pointers, and no table behind them could be read.
if %captured% == 0x15 or %captured% == 0x80000015 then
  echo "AcpiReport: the firmware's ACPI tables could not be read; no table saved."
  goto done
endif
echo "AcpiReport: the tables were not all saved in %folder% (status %captured%; see above)"
:done
echo "AcpiReport: type reset to restart the machine."
