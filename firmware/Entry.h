// The image entry that the firmware calls when it starts the application.
#pragma once
#include "firmware/Uefi.h"

// What a shell application ends with when the shell handed over no argument
// list: main does not run then.
constexpr EFI_STATUS EFI_NO_SHELL_ARGUMENTS = ~(EFI_STATUS)0;

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
