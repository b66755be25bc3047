# Runs AcpiReport and AcpiCapture for %arch% from the stick %stick%, the
# current volume, as startup.nsh sets them.
#
# The user reads the stick on another computer, which shows its label,
# not the shell's name for it: no line names a volume as the shell does.
# stick.py puts the label in for %label%.
#
# A redirection that fails ends the script before it can say why; cp only
# fails.
#
# Typed at the prompt, the script would show each command as it runs it.
@echo -off
set -v out report.txt
set -v done "everything is saved on this stick"
cp -q ACPIREPORT.TXT report.txt > nul
if not %lasterror% == 0 then
  set -v out nul
  set -v done "nothing could be saved, as this stick is write-protected"
  echo "AcpiReport: this stick is write-protected, so the results go to the screen only."
endif
if exist dsdt.aml then
  rm -q dsdt.aml > nul
endif
# Firmware that describes the machine by a device tree publishes no ACPI
# tables: no line before the run may promise a report.
echo "AcpiReport: this machine is %arch%; what its firmware publishes follows."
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
  goto done
endif
# AcpiCapture ends with EFI_NOT_FOUND when the firmware publishes no ACPI
# tables, SMBIOS or device tree, which the 64-bit shells show without its
# error bit.
if %captured% == 0xE or %captured% == 0x8000000E then
  rm -q report.txt
  set -v done "there was nothing to save"
  echo "AcpiReport: this machine's firmware publishes no ACPI tables, SMBIOS or device tree, so there is nothing to report or save."
  goto done
endif
# Saved, but no ACPI table: the firmware publishes none (a device tree
# instead), or none could be read; AcpiCapture's lines say which, and the
# report holds no more than they do.
if %captured% == 0x0 and not exist %folder%\acpidump.txt then
  rm -q report.txt
  echo "AcpiReport: no ACPI table saved (AcpiCapture says why above); on this USB stick, %label%, %folder% holds:"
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
  set -v attach "%folder%\firmware.txt"
  goto share
endif

echo "AcpiReport: the results are on this USB stick, which other computers show as %label%:"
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
  set -v attach "report.txt, %folder%\acpidump.txt, %folder%\firmware.txt"
  goto share
endif
set -v done "what could be saved is on this stick (see above)"
# EFI_ABORTED: root pointers, and no table behind them could be read.
if %captured% == 0x15 or %captured% == 0x80000015 then
  echo "AcpiReport: the firmware's ACPI tables could not be read; no table saved."
  goto done
endif
echo "AcpiReport: the tables were not all saved in %folder% (status %captured%; see above)"
goto done

# What a bug report takes, and apart from it the files that name the
# machine (serial numbers, UUIDs), which only a maintainer who asks gets.
:share
echo "AcpiReport: for a bug report, attach %attach%"
set -v private none
for %f in smbios.bin smbios3.bin fdt.dtb boot.txt tpm-eventlog.bin
  if exist %folder%\%f then
    if "%private%" == "none" then
      set -v private "%folder%\%f"
    else
      set -v private "%private%, %folder%\%f"
    endif
  endif
endfor
if not "%private%" == "none" then
  echo "AcpiReport: these may name this machine; attach them only when a maintainer asks: %private%"
endif
if exist %folder%\msdm.dat then
  echo "AcpiReport: never attach %folder%\msdm.dat: it holds this machine's Windows product key"
endif
:done
echo "AcpiReport: done: %done%; you can switch the machine off."
