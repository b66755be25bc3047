// The text of the findings: one line each, a short stable name, the table
// and its address, what is wrong in plain words and the section of the ACPI
// or UEFI standard that says so, as ASCII with an LF line end:
//   checksum FACP @ 0x000000007FBE1000: checksum 0x12 wrong, 0x34 expected (ACPI 6.5 5.2.6)
#pragma once
#include "capture/OutputBuffer.h"
#include "capture/TableList.h"

// Every finding. Those that share a text follow the first that has it.
enum FINDING : UINT8 {
  FINDING_NO_MEMORY_MAP,
  // Where a table lies by the memory map, the most serious first; with
  // "; not read" behind when the memory rule keeps it from being read.
  FINDING_MEMORY_REUSABLE,
  FINDING_MEMORY_TYPE,
  FINDING_MEMORY_FACS,
  // These name the length the memory rule was asked about.
  FINDING_MEMORY_UNMAPPED,
  FINDING_MEMORY_STRADDLES,
  FINDING_MEMORY_UNREADABLE,
  FINDING_MEMORY_UNREACHABLE,
  FINDING_TABLE_LENGTH,
  // These two name a root pointer's section for a root pointer.
  FINDING_CHECKSUM,
  FINDING_OEM_ID,
  FINDING_SIGNATURE,
  FINDING_OEM_TABLE_ID,
  FINDING_RSDP_EXTENDED_CHECKSUM,
  FINDING_RSDP_REVISION,
  FINDING_RSDP_LENGTH,
  FINDING_RSDP_NO_XSDT,
  // Those from here to FINDING_ROOT_DIFFERS but the length's are about
  // entries and end with the indexes they mean.
  FINDING_RSDP_RSDTS,
  FINDING_RSDP_XSDTS,
  // A root table's, its section the RSDT's or the XSDT's by its kind.
  FINDING_ROOT_LENGTH,
  FINDING_ROOT_ZERO,
  FINDING_ROOT_TWICE,
  FINDING_ROOT_UNREADABLE,
  FINDING_ROOT_DSDT,
  FINDING_ROOT_FACS,
  FINDING_ROOT_DIFFERS,
  FINDING_FADT_LENGTH,
  // The addresses the FADT gives both 32 and 64 bits wide, in the order of
  // its fields: the DSDT, the FACS, and the eight register blocks from
  // PM1a_EVT_BLK on, which share a name.
  FINDING_FADT_DSDT,
  FINDING_FADT_FACS,
  FINDING_FADT_BLOCK,
  FINDING_FADT_LAST_BLOCK = FINDING_FADT_BLOCK + 7,
  FINDING_NO_FADT,
  FINDING_FACS_ALIGNMENT,
  FINDING_FACS_LENGTH,
  FINDING_FACS_SIGNATURE,
  FINDING_NONE,
};

// A memory type a finding names: a region's type, or one of these for what
// keeps a region of a type that is read from being read.
constexpr UINT64 MEMORY_READ_PROTECTED = 1ULL << 32;
constexpr UINT64 MEMORY_NOT_WRITE_BACK = MEMORY_READ_PROTECTED + 1;

// The findings of one pass over the tables: counted, and with Output also
// written.
struct FINDINGS {
  const TABLE_LIST &List;
  OUTPUT_BUFFER *Output;  // null while they are only counted
  UINTN Count;
  const CAPTURED_TABLE *Table;  // the table the next findings are about; null for none
};

// Counts a finding about Findings.Table and, when Findings has an Output,
// writes its line up to the section, with the values its text shows in the
// order it shows them: true then, for the caller to add to the line before
// EndFinding ends it.
bool BeginFinding(FINDINGS &Findings, FINDING Kind, UINT64 First, UINT64 Second);
VOID EndFinding(FINDINGS &Findings, FINDING Kind);

// A whole line: BeginFinding and EndFinding.
VOID AddFinding(FINDINGS &Findings, FINDING Kind, UINT64 First, UINT64 Second = 0);
VOID AddFinding(FINDINGS &Findings, FINDING Kind);
