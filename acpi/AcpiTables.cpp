#include "acpi/AcpiTables.h"

#include "firmware/Guid.h"
#include "firmware/Memory.h"
#include "firmware/MemoryMap.h"

bool IsAcpiEntry(const EFI_CONFIGURATION_TABLE &Entry) {
  return MatchGuid(&ACPI_TABLE_GUID, &Entry.VendorGuid) == GUID_EQUAL ||
         MatchGuid(&EFI_ACPI_20_TABLE_GUID, &Entry.VendorGuid) == GUID_EQUAL;
}

UINTN RsdpSize(const ACPI_RSDP_V1 *Rsdp) {
  return Rsdp->Revision >= ACPI_RSDP_XSDT_REVISION ? sizeof(ACPI_RSDP) : sizeof(ACPI_RSDP_V1);
}

const ACPI_RSDP_V1 *ReadableRsdp(UINT64 Address) {
  const auto *Rsdp =
      static_cast<const ACPI_RSDP_V1 *>(ReadablePointer(Address, sizeof(ACPI_RSDP_V1)));
  if (Rsdp == nullptr || ReadablePointer(Address, RsdpSize(Rsdp)) == nullptr) return nullptr;
  return Rsdp;
}

const ACPI_DESCRIPTION_HEADER *ReadableHeader(UINT64 Address) {
  return static_cast<const ACPI_DESCRIPTION_HEADER *>(
      ReadablePointer(Address, sizeof(ACPI_DESCRIPTION_HEADER)));
}

const ACPI_DESCRIPTION_HEADER *ReadableTable(UINT64 Address) {
  const ACPI_DESCRIPTION_HEADER *Table = ReadableHeader(Address);
  if (Table == nullptr || Table->Length < sizeof(ACPI_DESCRIPTION_HEADER)) return nullptr;
  return ReadablePointer(Address, Table->Length) != nullptr ? Table : nullptr;
}

bool ReadFadtField(const ACPI_FADT *Fadt, UINTN Offset, UINTN Size, UINT64 *Value) {
  *Value = 0;
  if (Fadt->Header.Length < Offset + Size) return true;
  // The table is one piece: from its first byte to the field.
  if (ReadablePointer((UINTN)Fadt, Offset + Size) == nullptr) return false;
  const UINT8 *Field = reinterpret_cast<const UINT8 *>(Fadt) + Offset;
  *Value = Size == sizeof(UINT32) ? ReadUnaligned32(Field) : ReadUnaligned64(Field);
  return true;
}

UINT8 AcpiChecksum(const VOID *Table, UINTN Length, UINTN ChecksumOffset) {
  const auto *Bytes = static_cast<const UINT8 *>(Table);
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Index != ChecksumOffset) Sum = (UINT8)(Sum + Bytes[Index]);
  }
  return (UINT8)(0 - Sum);
}
