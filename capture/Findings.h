// What the firmware's ACPI handoff gets wrong, by the ACPI and UEFI rules,
// worked out from the tables a capture collected and the firmware's memory
// map: findings.txt, one line per finding (FindingText.h), and a summary
// line on the screen. Findings are reported, never acted on.
#pragma once
#include "capture/OutputBuffer.h"
#include "capture/TableList.h"

inline constexpr CHAR16 FINDINGS_FILE_NAME[] = u"findings.txt";

// Works out the findings on List, table by table in its order, reading only
// what ReadablePointer allows and never a table that was not saved beyond
// its header; appends their lines to Output unless it is null. Returns how
// many there are. The same tables and memory map give the same lines,
// whatever the order the map lists its regions in.
UINTN WorkOutFindings(const TABLE_LIST &List, OUTPUT_BUFFER *Output);

// "AcpiCapture: 3 findings (findings.txt)", without the file's name unless
// Saving, or "AcpiCapture: no findings".
VOID PrintFindingsLine(UINTN Count, bool Saving);
