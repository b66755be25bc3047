#include "firmware/Globals.h"

EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
