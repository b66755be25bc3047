/*
 * Walks the firmware's configuration table in order through gST, so SetGlobals must have run
 * before the first lookup.
 */
#include "firmware/ConfigurationTable.h"

#include "firmware/Globals.h"
#include "firmware/Guid.h"

UINT64 FindConfigurationTable(const EFI_GUID &Guid) {
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE &Entry = gST->ConfigurationTable[Index];
    if (SameGuid(Guid, Entry.VendorGuid)) return (UINTN)Entry.VendorTable;
  }
  return 0;
}
