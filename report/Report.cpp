// The report driver: finds the ACPI root pointers in the configuration table
// and reports each one.
#include "firmware/Application.h"
#include "firmware/Globals.h"
#include "firmware/Print.h"
#include "acpi/Acpi.h"
#include "acpi/AcpiTables.h"
#include "firmware/Guid.h"
#include "firmware/memory/MemoryMap.h"
#include "report/DsdtWriter.h"
#include "report/NameBuffer.h"
#include "report/XsdtWalk.h"

namespace {

VOID ReportRsdp(const VOID *Table, NAME_BUFFER &NameBuffer) {
  Print(u"ROOT SYSTEM DESCRIPTION @[0x%LX]\n", AddressArgument(Table));
  ACPI_TABLE_BYTES Read = ReadAcpiTable(AddressArgument(Table), ACPI_FORM_ROOT_POINTER);
  if (Read.Bytes == nullptr) return;
  const auto *Rsdp = reinterpret_cast<const ACPI_RSDP *>(Read.Bytes);
  bool Extended = HasXsdt(&Rsdp->V1);

  FillNameBuffer(NameBuffer, Rsdp->V1.Signature);
  Print(u"Signature [%s]\n", NameBuffer);
  Print(u"Revision [%d]\n", (INT32)Rsdp->V1.Revision);
  FillNameBuffer(NameBuffer, Rsdp->V1.OemId);
  Print(u"OEMID [%s]\n", NameBuffer);
  Print(u"RSDT address= [0x%X], Length=[0x%X]\n", Rsdp->V1.RsdtAddress, Read.Length);
  Print(u"XSDT address= [0x%LX]\n", Extended ? Rsdp->XsdtAddress : (UINT64)0);
  if (Extended) WalkXsdt(Rsdp, NameBuffer);
}

}  // namespace

extern "C" int main(int Argc, CHAR16 **Argv) {
  (VOID)Argc;
  (VOID)Argv;
  NAME_BUFFER NameBuffer;
  // The exit status is this run's alone.
  TakeDsdtSaveStatus();
  // A map that could not be kept leaves nothing to read: each root pointer
  // gets its address alone.
  EFI_STATUS Status = LoadMemoryMap();
  if (EFI_ERROR(Status)) Print(u"Memory map error 0x%LX \r\n", (UINT64)Status);

  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE &Entry = gST->ConfigurationTable[Index];
    if (!IsAcpiEntry(Entry)) continue;

    Print(u"Found table:");
    PrintGuid(&Entry.VendorGuid);
    Print(u"@[0x%LX]\n", AddressArgument(&Entry));
    ReportRsdp(Entry.VendorTable, NameBuffer);
  }
  FreeMemoryMap();
  if (!EFI_ERROR(Status)) Status = TakeDsdtSaveStatus();
  // main's int is 32 bits: on the 64-bit firmware the status keeps its
  // code, which is what the shell shows, but not its error bit.
  return (int)Status;
}
