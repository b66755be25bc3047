// The tables a capture saves: every one the firmware hands over, found from
// its root pointers, each address once, in the order found.
#pragma once
#include "acpi/AcpiTables.h"
#include "firmware/Uefi.h"

// How a table was reached, which says how it is read and what it leads to.
enum TABLE_KIND : UINT8 {
  TABLE_RSDP,    // a root pointer in the configuration table
  TABLE_XSDT,    // a root table with 64-bit entries
  TABLE_RSDT,    // a root table with 32-bit entries
  TABLE_LISTED,  // listed by a root table, or a FADT's DSDT
  TABLE_FACS,    // a FACS: a 64-byte header and no checksum
};

constexpr UINTN SIGNATURE_LENGTH = 4;

struct CAPTURED_TABLE {
  UINT64 Address;
  const UINT8 *Bytes;  // all Length bytes of the table; null when it is not saved
  // The bytes saved, or while not saved what the table states; 0 until the
  // header could be read.
  UINT32 Length;
  // As the table states it: more or less than Length for a root pointer
  // whose own Length is wrong.
  UINT32 StatedLength;
  TABLE_KIND Kind;
  TABLE_PROBLEM Problem;
  // Among the saved tables of the same file name, from 1; 0 when it is the
  // only one.
  UINT32 Number;
  // As the dump's header line and the file name show it: "RSD " for a root
  // pointer, "????" while the header cannot be read, else the table's own,
  // through SignatureCharacter.
  char Signature[SIGNATURE_LENGTH + 1];
};

struct TABLE_LIST {
  CAPTURED_TABLE *Tables;  // pool memory, grown as tables are found
  UINTN Count;
  UINTN Capacity;
};

// Fills List, starting from the configuration table's ACPI entries: their
// root pointers, the XSDT and RSDT each names, the tables those list, and
// the DSDT and FACS each FADT names. Reads only memory ReadablePointer
// allows. EFI_OUT_OF_RESOURCES when the pool cannot hold the list.
EFI_STATUS CollectTables(TABLE_LIST &List);
VOID FreeTableList(TABLE_LIST &List);
