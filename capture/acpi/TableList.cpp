#include "capture/acpi/TableList.h"

#include "acpi/Acpi.h"
#include "acpi/AcpiTables.h"
#include "capture/FileName.h"
#include "firmware/Globals.h"
#include "firmware/memory/Memory.h"
#include "firmware/memory/MemoryMap.h"

namespace {

constexpr UINTN FIRST_CAPACITY = 32;

// Appends the table at Address unless it is listed already; an address of 0
// names no table. False when the pool has no room for a longer list.
bool AddTable(TABLE_LIST &List, UINT64 Address, TABLE_KIND Kind) {
  if (Address == 0) return true;
  for (UINTN Index = 0; Index < List.Count; Index++) {
    if (List.Tables[Index].Address == Address) return true;
  }
  if (List.Count == List.Capacity) {
    UINTN Capacity = List.Capacity == 0 ? FIRST_CAPACITY : 2 * List.Capacity;
    auto *Tables = static_cast<CAPTURED_TABLE *>(AllocatePool(Capacity * sizeof(CAPTURED_TABLE)));
    if (Tables == nullptr) return false;
    if (List.Tables != nullptr) {
      __builtin_memcpy(Tables, List.Tables, List.Count * sizeof(CAPTURED_TABLE));
      FreePool(List.Tables);
    }
    List.Tables = Tables;
    List.Capacity = Capacity;
  }
  CAPTURED_TABLE &Table = List.Tables[List.Count++];
  ZeroMem(&Table, sizeof(Table));
  Table.Address = Address;
  Table.Kind = Kind;
  // Four characters as one number, behind them the zero ZeroMem left.
  UINT32 Signature = Kind == TABLE_RSDP ? AcpiSignature("RSD ") : AcpiSignature("????");
  __builtin_memcpy(Table.Signature, &Signature, SIGNATURE_LENGTH);
  return true;
}

VOID ReadTable(CAPTURED_TABLE &Table) {
  ACPI_TABLE_BYTES Read = ReadAcpiTable(
      Table.Address, Table.Kind == TABLE_RSDP   ? ACPI_FORM_ROOT_POINTER
                     : Table.Kind == TABLE_FACS ? ACPI_FORM_FACS
                                                : ACPI_FORM_TABLE);
  if (Table.Kind != TABLE_RSDP && Read.Bytes != nullptr) {
    for (UINTN Index = 0; Index < SIGNATURE_LENGTH; Index++) {
      Table.Signature[Index] = SignatureCharacter(Read.Bytes[Index]);
    }
  }
  // A FACS has a FACS's header and no checksum, and lists nothing, wherever
  // it was met: as a root table, listed, or named as a DSDT.
  if (Table.Kind != TABLE_RSDP && Read.Bytes != nullptr &&
      ReadUnaligned32(Read.Bytes) == ACPI_FACS_SIGNATURE) {
    Table.Kind = TABLE_FACS;
    Read = ReadAcpiTable(Table.Address, ACPI_FORM_FACS);
  }
  Table.Length = Read.Length;
  Table.StatedLength = Read.Length;
  Table.Problem = Read.Problem;
  // A root pointer whose Length is wrong still has its 36 bytes, and they
  // are what it leads on from: they are saved.
  if (Table.Kind == TABLE_RSDP && Read.Bytes != nullptr && Read.Problem != TABLE_READABLE) {
    Table.Length = sizeof(ACPI_RSDP);
    Table.Problem = TABLE_READABLE;
  }
  if (Table.Problem == TABLE_READABLE) Table.Bytes = Read.Bytes;
}

// The FADT's fields that name tables, in the order they are taken.
struct FADT_LINK {
  UINT8 Offset;
  UINT8 Size;
  TABLE_KIND Kind;
};
constexpr FADT_LINK FADT_LINKS[] = {
    {OFFSET_OF(ACPI_FADT, XDsdt), sizeof(ACPI_UINT64), TABLE_LISTED},
    {OFFSET_OF(ACPI_FADT, Dsdt), sizeof(UINT32), TABLE_LISTED},
    {OFFSET_OF(ACPI_FADT, XFirmwareCtrl), sizeof(ACPI_UINT64), TABLE_FACS},
    {OFFSET_OF(ACPI_FADT, FirmwareCtrl), sizeof(UINT32), TABLE_FACS},
};

// Adds what the table at Index leads to. The list may move as it grows, so
// nothing of the entry is used after the first addition.
bool FollowTable(TABLE_LIST &List, UINTN Index) {
  const CAPTURED_TABLE Table = List.Tables[Index];
  const UINT8 *Bytes = Table.Bytes;
  if (Bytes == nullptr) return true;
  if (Table.Kind == TABLE_RSDP) {
    const auto *Rsdp = reinterpret_cast<const ACPI_RSDP *>(Bytes);
    return (Table.Length == sizeof(ACPI_RSDP_V1) ||
            AddTable(List, Rsdp->XsdtAddress, TABLE_XSDT)) &&
           AddTable(List, Rsdp->V1.RsdtAddress, TABLE_RSDT);
  }
  if (Table.Kind == TABLE_XSDT || Table.Kind == TABLE_RSDT) {
    UINT64 EntrySize = Table.Kind == TABLE_XSDT ? ACPI_XSDT_ENTRY_SIZE : sizeof(UINT32);
    // 64 bits wide: on IA32 an offset near a 4 GiB Length would wrap.
    for (UINT64 Offset = sizeof(ACPI_DESCRIPTION_HEADER); Offset + EntrySize <= Table.Length;
         Offset += EntrySize) {
      UINT64 Entry = EntrySize == sizeof(UINT32) ? ReadUnaligned32(Bytes + Offset)
                                                 : ReadUnaligned64(Bytes + Offset);
      if (!AddTable(List, Entry, TABLE_LISTED)) return false;
    }
  }
  if (Table.Kind == TABLE_LISTED && ReadUnaligned32(Bytes) == ACPI_FADT_SIGNATURE) {
    for (const FADT_LINK &Link : FADT_LINKS) {
      UINT64 Address;
      // The whole FADT is readable: so is any field its Length holds.
      ReadFadtField(reinterpret_cast<const ACPI_FADT *>(Bytes), Link.Offset, Link.Size, &Address);
      if (!AddTable(List, Address, Link.Kind)) return false;
    }
  }
  return true;
}

}  // namespace

// Kept out of line, as the image's size asks (docs/image-size.md).
[[gnu::noinline]] EFI_STATUS CollectTables(TABLE_LIST &List) {
  List = {};
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE &Entry = gST->ConfigurationTable[Index];
    if (IsAcpiEntry(Entry) && !AddTable(List, (UINTN)Entry.VendorTable, TABLE_RSDP)) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  // The list is its own queue: what a table leads to comes after every
  // table found before it.
  for (UINTN Index = 0; Index < List.Count; Index++) {
    ReadTable(List.Tables[Index]);
    NumberTable(List, Index);
    if (!FollowTable(List, Index)) return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

VOID FreeTableList(TABLE_LIST &List) { FreePool(List.Tables); }
