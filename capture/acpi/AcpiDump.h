// The text form of ACPICA's acpidump, which acpixtract turns back into
// tables: ASCII with LF line ends.
#pragma once
#include "capture/OutputBuffer.h"
#include "capture/acpi/TableList.h"

// Whether Table goes into the dump: every saved table but the MSDM, which
// holds the machine's Windows product key, while the dump is what people
// attach to public bug reports.
bool BelongsInDump(const CAPTURED_TABLE &Table);

// Appends the saved Table: the line printf("%4.4s @ 0x%016llX\n") gives,
// rows of 16 bytes as printf("%8.4X: ") and 16 times "%02X " give them, then
// a blank and the bytes as ASCII ('.' outside 0x20-0x7E), the last row's
// hex part padded with blanks; then one blank line.
VOID DumpTable(OUTPUT_BUFFER &Output, const CAPTURED_TABLE &Table);
