// The console line of each table a capture finds.
#pragma once
#include "capture/TableList.h"

// Signature, address, length and checksums, and the file the table goes to,
// or why it is not saved.
VOID PrintTableLine(const CAPTURED_TABLE &Table);
