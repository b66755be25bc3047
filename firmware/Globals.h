// The firmware's tables and the application's own image handle, set by
// start-up before the application's main runs.
#pragma once
#include "firmware/Uefi.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;

VOID SetGlobals(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
