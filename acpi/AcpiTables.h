// Reading ACPI tables where the firmware left them: every read is checked
// against the memory the firmware describes first, since broken firmware
// hands over lengths and pointers that lead anywhere.
#pragma once
#include "acpi/Acpi.h"
#include "firmware/Uefi.h"

// Whether the configuration-table entry carries an ACPI root pointer, under
// either GUID.
bool IsAcpiEntry(const EFI_CONFIGURATION_TABLE &Entry);

// What is expected at an address, by the bytes of its header, which its
// Length must cover.
enum ACPI_TABLE_FORM : UINT8 {
  ACPI_FORM_ROOT_POINTER = sizeof(ACPI_RSDP_V1),  // from revision 2 on 36 bytes, Length at 20
  ACPI_FORM_TABLE = sizeof(ACPI_DESCRIPTION_HEADER),  // Length at 4
  ACPI_FORM_FACS = ACPI_FACS_HEADER_SIZE,             // Length at 4
};

// Why a table cannot be read whole.
enum TABLE_PROBLEM : UINT8 {
  TABLE_READABLE,
  TABLE_HEADER_UNREADABLE,
  TABLE_SHORTER_THAN_HEADER,
  TABLE_BODY_UNREADABLE,
};

// Whether the root pointer has the longer form, which leads to an XSDT.
inline bool HasXsdt(const ACPI_RSDP_V1 *Rsdp) { return Rsdp->Revision >= ACPI_RSDP_XSDT_REVISION; }

// Sixteen bytes at most, which AArch64 returns in registers.
struct ACPI_TABLE_BYTES {
  const UINT8 *Bytes;  // from the first byte on; null while the header cannot be read
  UINT32 Length;       // as the table states it; a root pointer before revision 2 has 20
  TABLE_PROBLEM Problem;
};
static_assert(sizeof(ACPI_TABLE_BYTES) <= 16);

// Reads what Form expects at Address: the table's bytes and the Length it
// states, or why not all of them can be read. The header stays usable
// whenever it can be read, whatever the problem with the rest. A root
// pointer from revision 2 on has its 36 bytes read as its header: what
// leads on from it lies in them, whatever its Length says.
ACPI_TABLE_BYTES ReadAcpiTable(UINT64 Address, ACPI_TABLE_FORM Form);

// The FADT's field of Size bytes at Offset. False when the field lies within
// the FADT's Length but cannot be read; true otherwise, with *Value 0 when
// the FADT is too short to hold the field (an older revision's).
bool ReadFadtField(const ACPI_FADT *Fadt, UINTN Offset, UINTN Size, UINT64 *Value);

// The byte that makes Length bytes at Table add up to 0, as a checksum
// field holds it, when that field itself counts as 0.
UINT8 AcpiChecksum(const VOID *Table, UINTN Length, UINTN ChecksumOffset);
