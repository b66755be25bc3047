// firmware.txt: which machine and firmware a capture came from, as ASCII
// "Name: value" lines with LF line ends. It is made to be shared: it names
// the SMBIOS file that holds the machine's serial number and UUID, not
// them.
#pragma once
#include "capture/OutputBuffer.h"
#include "capture/smbios/Smbios.h"

// Appends the text's first lines: the firmware's vendor and revisions, the
// firmware clock's time, and the BIOS and system records of the SMBIOS
// table saved (the 64-bit entry point's first) as dmidecode shows them. The line end of each line
// comes with the line after it.
VOID WriteFirmwareText(OUTPUT_BUFFER &Output, const PUBLISHED_TABLE (&Published)[PUBLISHED_KINDS]);

// Starts a line of the text, "Name: ", after the line end of the one before.
VOID PutFirmwareLabel(OUTPUT_BUFFER &Output, const char *Name);

// Appends the text's last lines, one for each configuration-table entry,
// and the last line end. What the capture reads of the firmware's state
// goes between the two, by PutFirmwareLabel.
VOID WriteConfigurationText(OUTPUT_BUFFER &Output);
