/*
 * Checks a table in two steps before its bytes are used: first the header, which alone tells the
 * table's size, then the whole stated Length. ReadFadtField checks again up to its field, since a
 * FADT with a readable header may have an unreadable body. AcpiChecksum checks nothing, so its
 * caller must pass readable bytes.
 */
#include "acpi/AcpiTables.h"

#include "firmware/Guid.h"
#include "firmware/memory/Memory.h"
#include "firmware/memory/MemoryMap.h"

bool IsAcpiEntry(const EFI_CONFIGURATION_TABLE &Entry) {
  return SameGuid(ACPI_TABLE_GUID, Entry.VendorGuid) ||
         SameGuid(EFI_ACPI_20_TABLE_GUID, Entry.VendorGuid);
}

ACPI_TABLE_BYTES ReadAcpiTable(UINT64 Address, ACPI_TABLE_FORM Form) {
  // Each form's value is its header size in bytes.
  UINT32 HeaderSize = Form;
  // A root pointer before revision 2 states no length: it has its 20 bytes.
  UINT32 Length = HeaderSize;
  const auto *Bytes = static_cast<const UINT8 *>(ReadablePointer(Address, HeaderSize));
  if (Bytes != nullptr) {
    if (Form != ACPI_FORM_ROOT_POINTER) {
      Length = ReadUnaligned32(Bytes + OFFSET_OF(ACPI_DESCRIPTION_HEADER, Length));
    } else if (HasXsdt(reinterpret_cast<const ACPI_RSDP_V1 *>(Bytes))) {
      // The revision lies in the first 20 bytes, so the longer header can only be checked after
      // them.
      HeaderSize = sizeof(ACPI_RSDP);
      Bytes = static_cast<const UINT8 *>(ReadablePointer(Address, HeaderSize));
      if (Bytes != nullptr) Length = reinterpret_cast<const ACPI_RSDP *>(Bytes)->Length;
    }
  }
  if (Bytes == nullptr) return {nullptr, 0, TABLE_HEADER_UNREADABLE};
  return {Bytes, Length,
          Length < HeaderSize                           ? TABLE_SHORTER_THAN_HEADER
          : ReadablePointer(Address, Length) == nullptr ? TABLE_BODY_UNREADABLE
                                                        : TABLE_READABLE};
}

bool ReadFadtField(const ACPI_FADT *Fadt, UINTN Offset, UINTN Size, UINT64 *Value) {
  *Value = 0;
  // With Length 116, XDsdt would end at 140 + 8 = 148, so it counts as absent.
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
  // The sum wraps at 256: 0xF0 gives 0x10, and 0 gives 0.
  return (UINT8)(0 - Sum);
}
