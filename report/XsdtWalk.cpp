#include "report/XsdtWalk.h"

#include "acpi/AcpiTables.h"
#include "firmware/Memory.h"
#include "firmware/MemoryMap.h"
#include "firmware/Print.h"
#include "report/DsdtWriter.h"

namespace {

// DSDT when set, else X_DSDT, which firmware following ACPI 6.1 and later may
// fill alone; a field the FADT is too short to hold counts as absent, and
// gives 0 when the FADT has neither. False when a field it needs lies in
// memory that cannot be read.
bool DsdtAddress(const ACPI_FADT *Fadt, UINT64 *Address) {
  if (!ReadFadtField(Fadt, OFFSET_OF(ACPI_FADT, Dsdt), sizeof(Fadt->Dsdt), Address)) return false;
  if (*Address != 0) return true;
  return ReadFadtField(Fadt, OFFSET_OF(ACPI_FADT, XDsdt), sizeof(Fadt->XDsdt), Address);
}

// Only a whole DSDT is saved: a table that is no DSDT, or a length that is
// 0 or runs on past the table's memory, would give a file iasl cannot read.
VOID ReportDsdt(const ACPI_FADT *Fadt) {
  UINT64 Address;
  if (!DsdtAddress(Fadt, &Address)) return;
  Print(u"DSDT table @[%LX]\n", Address);
  const ACPI_DESCRIPTION_HEADER *Dsdt = ReadableTable(Address);
  if (Dsdt != nullptr && ReadUnaligned32(Dsdt->Signature) == ACPI_DSDT_SIGNATURE) {
    SaveDsdtFile(Dsdt, Dsdt->Length);
  }
}

}  // namespace

VOID WalkXsdt(const ACPI_RSDP *Rsdp, NAME_BUFFER &NameBuffer) {
  const ACPI_DESCRIPTION_HEADER *Xsdt = ReadableHeader(Rsdp->XsdtAddress);
  if (Xsdt == nullptr) return;
  // The whole table must be there before any entry is listed; a length short
  // of the header leaves only the header to read.
  if (Xsdt->Length > sizeof(ACPI_DESCRIPTION_HEADER) &&
      ReadablePointer(Rsdp->XsdtAddress, Xsdt->Length) == nullptr) {
    return;
  }
  // A length short of the header lists nothing rather than wrapping around.
  UINT32 EntryCount = Xsdt->Length < sizeof(ACPI_DESCRIPTION_HEADER)
                          ? 0
                          : (Xsdt->Length - (UINT32)sizeof(ACPI_DESCRIPTION_HEADER)) /
                                ACPI_XSDT_ENTRY_SIZE;

  FillNameBuffer(NameBuffer, Xsdt->Signature);
  Print(u"Sign [%s]\n", NameBuffer);
  Print(u"length [%d]\n", (INT32)Xsdt->Length);
  Print(u"Counter [%d]\n", (INT32)EntryCount);

  const UINT8 *Entries = reinterpret_cast<const UINT8 *>(Xsdt) + sizeof(ACPI_DESCRIPTION_HEADER);
  for (UINT32 EntryIndex = 0; EntryIndex < EntryCount; EntryIndex++) {
    UINT64 Address = ReadUnaligned64(Entries + EntryIndex * ACPI_XSDT_ENTRY_SIZE);
    const ACPI_DESCRIPTION_HEADER *Table = ReadableHeader(Address);
    // A table that cannot be read is listed, with no signature, and not read.
    if (Table != nullptr) FillNameBuffer(NameBuffer, Table->Signature);
    Print(u"%d: [%s] @[%LX]\n", (INT32)EntryIndex, Table != nullptr ? NameBuffer : u"", Address);
    if (Table != nullptr && ReadUnaligned32(Table->Signature) == ACPI_FADT_SIGNATURE) {
      ReportDsdt(reinterpret_cast<const ACPI_FADT *>(Table));
    }
  }
}
