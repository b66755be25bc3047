// How the console line of each part of a capture ends: with the file it is
// saved as, or with why it is not saved, from one table of reasons.
#pragma once
#include "acpi/AcpiTables.h"
#include "capture/FileName.h"
#include "capture/OutputBuffer.h"
#include "firmware/Uefi.h"

enum REASON : UINT8 {
  REASON_NONE,
  // Those of a table, in the order of TABLE_PROBLEM.
  REASON_HEADER_UNREADABLE,
  REASON_SHORT,
  REASON_BODY_UNREADABLE,
  REASON_BAD_MAGIC,
  REASON_ENTRY_POINT_UNREADABLE,
  REASON_BAD_ANCHOR,
  REASON_TABLE_UNREADABLE,
  REASON_DESCRIPTORS_SHORT,
  REASON_NO_MAP,
  REASON_NO_TABLE,
  REASON_NO_TCG2,
  REASON_EMPTY,
  REASON_NO_SPEC_ID,
  REASON_UNKNOWN_ALGORITHM,
  REASON_PASSES_LAST,
  REASON_OUT_OF_MEMORY,
  REASON_ANSWER_BROKEN,
  REASON_NO_VARIABLES,
  REASON_ABSENT,
  REASON_UNREADABLE,
  REASON_NO_BOOT_VARIABLES,
  // These are followed by the status or the TPM's error, in hex.
  REASON_STATUS,
  REASON_TPM_ERROR,
};
static_assert((UINT8)REASON_HEADER_UNREADABLE == TABLE_HEADER_UNREADABLE &&
              (UINT8)REASON_SHORT == TABLE_SHORTER_THAN_HEADER &&
              (UINT8)REASON_BODY_UNREADABLE == TABLE_BODY_UNREADABLE);

// The reason's words, without the status that may follow them.
const char *ReasonText(REASON Reason);

// Ends the console line in Line with ", not saved: " and the reason, with
// Detail behind it for those that take one, and prints it.
VOID PrintNotSaved(OUTPUT_BUFFER &Line, REASON Reason, UINT64 Detail = 0);

// Ends the line in Line with ": " and the name of File when Saving (a
// folder was made), and prints it.
VOID PrintSaved(OUTPUT_BUFFER &Line, bool Saving, CAPTURE_FILE File);
