// Looking up what the firmware publishes in its configuration table.
#pragma once
#include "firmware/Uefi.h"

// The address of the first entry under Guid; 0 when there is none.
UINT64 FindConfigurationTable(const EFI_GUID &Guid);
