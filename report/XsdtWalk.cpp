#include "report/XsdtWalk.h"

#include "acpi/AcpiTables.h"
#include "firmware/Print.h"
#include "firmware/memory/Memory.h"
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
  ACPI_TABLE_BYTES Dsdt = ReadAcpiTable(Address, ACPI_FORM_TABLE);
  if (Dsdt.Problem == TABLE_READABLE && ReadUnaligned32(Dsdt.Bytes) == ACPI_DSDT_SIGNATURE) {
    SaveDsdtFile(Dsdt.Bytes, Dsdt.Length);
  }
}

}  // namespace

VOID WalkXsdt(const ACPI_RSDP *Rsdp, NAME_BUFFER &NameBuffer) {
  ACPI_TABLE_BYTES Read = ReadAcpiTable(Rsdp->XsdtAddress, ACPI_FORM_TABLE);
  // The whole table must be there before any entry is listed; a length short
  // of the header leaves only the header to read, and lists nothing.
  if (Read.Bytes == nullptr || Read.Problem == TABLE_BODY_UNREADABLE) return;
  const auto *Xsdt = reinterpret_cast<const ACPI_DESCRIPTION_HEADER *>(Read.Bytes);
  UINT32 EntryCount = Read.Problem == TABLE_READABLE
                          ? (Read.Length - (UINT32)sizeof(ACPI_DESCRIPTION_HEADER)) / ACPI_XSDT_ENTRY_SIZE
                          : 0;

  FillNameBuffer(NameBuffer, Xsdt->Signature);
  Print(u"Sign [%s]\n", NameBuffer);
  Print(u"length [%d]\n", (INT32)Read.Length);
  Print(u"Counter [%d]\n", (INT32)EntryCount);

  const UINT8 *Entries = Read.Bytes + sizeof(ACPI_DESCRIPTION_HEADER);
  for (UINT32 EntryIndex = 0; EntryIndex < EntryCount; EntryIndex++) {
    UINT64 Address = ReadUnaligned64(Entries + EntryIndex * ACPI_XSDT_ENTRY_SIZE);
    const auto *Table = reinterpret_cast<const ACPI_DESCRIPTION_HEADER *>(
        ReadAcpiTable(Address, ACPI_FORM_TABLE).Bytes);
    // A table that cannot be read is listed, with no signature, and not read.
    if (Table != nullptr) FillNameBuffer(NameBuffer, Table->Signature);
    Print(u"%d: [%s] @[%LX]\n", (INT32)EntryIndex, Table != nullptr ? NameBuffer : u"", Address);
    if (Table != nullptr && ReadUnaligned32(Table->Signature) == ACPI_FADT_SIGNATURE) {
      ReportDsdt(reinterpret_cast<const ACPI_FADT *>(Table));
    }
  }
}
