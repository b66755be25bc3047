#include "report/XsdtWalk.h"

#include "firmware/Memory.h"
#include "firmware/Print.h"
#include "report/DsdtWriter.h"

namespace {

// DSDT when set, else X_DSDT, which firmware following ACPI 6.1 and later may
// fill alone; a field the FADT is too short to hold counts as absent. 0 when
// the FADT gives neither.
UINT64 DsdtAddress(const ACPI_FADT *Fadt) {
  UINT32 Length = Fadt->Header.Length;
  if (Length >= OFFSET_OF(ACPI_FADT, Dsdt) + sizeof(Fadt->Dsdt) && Fadt->Dsdt != 0) {
    return Fadt->Dsdt;
  }
  if (Length >= OFFSET_OF(ACPI_FADT, XDsdt) + sizeof(Fadt->XDsdt)) return Fadt->XDsdt;
  return 0;
}

VOID ReportDsdt(const ACPI_FADT *Fadt) {
  UINT64 Address = DsdtAddress(Fadt);
  Print(u"DSDT table @[%LX]\n", Address);
  const auto *Dsdt = static_cast<const ACPI_DESCRIPTION_HEADER *>(PhysicalPointer(Address));
  if (Dsdt != nullptr) SaveDsdtFile(Dsdt, Dsdt->Length);
}

}  // namespace

VOID WalkXsdt(const ACPI_RSDP *Rsdp, NAME_BUFFER &NameBuffer) {
  const auto *Xsdt =
      static_cast<const ACPI_DESCRIPTION_HEADER *>(PhysicalPointer(Rsdp->XsdtAddress));
  if (Xsdt == nullptr) return;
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
    const auto *Table = static_cast<const ACPI_DESCRIPTION_HEADER *>(PhysicalPointer(Address));
    // A table that cannot be there is listed, with no signature, and not read.
    if (Table != nullptr) FillNameBuffer(NameBuffer, Table->Signature);
    Print(u"%d: [%s] @[%LX]\n", (INT32)EntryIndex, Table != nullptr ? NameBuffer : u"", Address);
    if (Table != nullptr && ReadUnaligned32(Table->Signature) == ACPI_FADT_SIGNATURE) {
      ReportDsdt(reinterpret_cast<const ACPI_FADT *>(Table));
    }
  }
}
