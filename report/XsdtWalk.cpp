#include "report/XsdtWalk.h"

#include "firmware/Memory.h"
#include "firmware/Print.h"
#include "report/DsdtWriter.h"

namespace {

// Firmware following ACPI 6.1 and later may fill only X_DSDT; an address
// above 4 GiB cannot be reached from IA32. 0 when the FADT gives none.
UINT32 DsdtAddress(const ACPI_FADT *Fadt) {
  UINT32 Length = Fadt->Header.Length;
  if (Length >= OFFSET_OF(ACPI_FADT, Dsdt) + sizeof(Fadt->Dsdt) && Fadt->Dsdt != 0) {
    return Fadt->Dsdt;
  }
  if (Length >= OFFSET_OF(ACPI_FADT, XDsdt) + sizeof(Fadt->XDsdt)) {
    UINT64 Wide = ReadUnaligned64(Fadt->XDsdt);
    if (Wide <= 0xFFFFFFFFULL) return (UINT32)Wide;
  }
  return 0;
}

VOID ReportDsdt(const ACPI_FADT *Fadt) {
  UINT32 Address = DsdtAddress(Fadt);
  Print(u"DSDT table @[%X]\n", Address);
  // There is no table at address 0; saving one would write whatever lies there.
  if (Address == 0) return;
  const auto *Dsdt = static_cast<const ACPI_DESCRIPTION_HEADER *>(AcpiPointer(Address));
  SaveDsdtFile(Dsdt, Dsdt->Length);
}

}  // namespace

VOID WalkXsdt(const ACPI_RSDP *Rsdp, NAME_BUFFER &NameBuffer) {
  const auto *Xsdt = static_cast<const ACPI_DESCRIPTION_HEADER *>(
      AcpiPointer(ReadUnaligned64(Rsdp->XsdtAddress)));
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
    const auto *Table = static_cast<const ACPI_DESCRIPTION_HEADER *>(
        AcpiPointer(ReadUnaligned64(Entries + EntryIndex * ACPI_XSDT_ENTRY_SIZE)));
    FillNameBuffer(NameBuffer, Table->Signature);
    Print(u"%d: [%s] @[%X]\n", (INT32)EntryIndex, NameBuffer, AddressArgument(Table));
    if (ReadUnaligned32(Table->Signature) == ACPI_FADT_SIGNATURE) {
      ReportDsdt(reinterpret_cast<const ACPI_FADT *>(Table));
    }
  }
}
