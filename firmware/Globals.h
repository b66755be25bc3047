// The firmware's tables, set by start-up before the application's main runs.
#pragma once
#include "firmware/Uefi.h"

extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
