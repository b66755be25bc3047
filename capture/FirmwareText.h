// firmware.txt: which machine and firmware a capture came from, as ASCII
// "Name: value" lines with LF line ends. It holds the machine's serial
// number and UUID.
#pragma once
#include "capture/OutputBuffer.h"
#include "capture/Smbios.h"

inline constexpr CHAR16 FIRMWARE_TEXT_FILE_NAME[] = u"firmware.txt";

// Appends the text's first lines: the firmware's vendor and revisions, the
// firmware clock's time, and the BIOS and system records of the SMBIOS
// table saved (the 64-bit entry point's first). The last of them has no LF
// yet: each line that follows starts with one, the lines of the firmware's
// state first, then WriteConfigurationText's.
VOID WriteFirmwareText(OUTPUT_BUFFER &Output, const PUBLISHED_TABLE (&Published)[PUBLISHED_KINDS]);

// Appends a line for every configuration-table entry, and the text's last LF.
VOID WriteConfigurationText(OUTPUT_BUFFER &Output);
