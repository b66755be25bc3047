// Reading ACPI tables where the firmware left them: every read is checked
// against the memory the firmware describes first, since broken firmware
// hands over lengths and pointers that lead anywhere.
#pragma once
#include "acpi/Acpi.h"
#include "firmware/Uefi.h"

// Whether the configuration-table entry carries an ACPI root pointer, under
// either GUID.
bool IsAcpiEntry(const EFI_CONFIGURATION_TABLE &Entry);

// How many bytes of the root pointer at Rsdp its revision says belong to
// it: the 20 of revision 0 and 1, else the 36 of the longer form. Rsdp's
// first 20 bytes must be readable.
UINTN RsdpSize(const ACPI_RSDP_V1 *Rsdp);

// The root pointer at Address, when all the bytes its revision gives it can
// be read; else null.
const ACPI_RSDP_V1 *ReadableRsdp(UINT64 Address);

// The table at Address when its 36-byte header can be read; else null.
const ACPI_DESCRIPTION_HEADER *ReadableHeader(UINT64 Address);

// The table at Address when its header can be read, its Length covers the
// header and all Length bytes can be read; else null.
const ACPI_DESCRIPTION_HEADER *ReadableTable(UINT64 Address);

// The FADT's field of Size bytes at Offset. False when the field lies within
// the FADT's Length but cannot be read; true otherwise, with *Value 0 when
// the FADT is too short to hold the field (an older revision's).
bool ReadFadtField(const ACPI_FADT *Fadt, UINTN Offset, UINTN Size, UINT64 *Value);

// The byte that makes Length bytes at Table add up to 0, as a checksum
// field holds it, when that field itself counts as 0.
UINT8 AcpiChecksum(const VOID *Table, UINTN Length, UINTN ChecksumOffset);
