// The console line of each table a capture finds.
#pragma once
#include "acpi/AcpiTables.h"
#include "capture/OutputBuffer.h"
#include "capture/acpi/TableList.h"

// The checksums a line tells of, by the name it gives them.
enum CHECKSUM_KIND : UINT8 { CHECKSUM, EXTENDED_CHECKSUM, INTERMEDIATE_CHECKSUM };

// ", checksum 0xNN right", or wrong with the byte that would be right, for
// the checksum of Kind at Offset over Length bytes at Bytes.
VOID PutChecksum(OUTPUT_BUFFER &Line, CHECKSUM_KIND Kind, const UINT8 *Bytes, UINTN Length,
                 UINTN Offset);

// Signature, address, length and checksums, and with Saving the file the
// table goes to; or why it is not saved. Line is an empty buffer to form
// it in.
VOID PrintTableLine(OUTPUT_BUFFER &Line, const CAPTURED_TABLE &Table, bool Saving);
