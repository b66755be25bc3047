// firmware.txt: which machine and firmware a capture came from, as ASCII
// "Name: value" lines with LF line ends. It is made to be shared: it names
// the SMBIOS file that holds the machine's serial number and UUID, not
// them.
#pragma once
#include "capture/OutputBuffer.h"
#include "capture/Smbios.h"

inline constexpr CHAR16 FIRMWARE_TEXT_FILE_NAME[] = u"firmware.txt";

// Appends the text: the firmware's vendor and revisions, the firmware
// clock's time, the BIOS and system records of the SMBIOS table saved (the
// 64-bit entry point's first) as dmidecode shows them, and every
// configuration-table entry.
VOID WriteFirmwareText(OUTPUT_BUFFER &Output, const PUBLISHED_TABLE (&Published)[PUBLISHED_KINDS]);
