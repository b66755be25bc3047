// The application's own entry, defined by the application and called once by
// start-up with gImageHandle, gST and gBS set. Each image links one start-up:
// ShellEntry.cpp for an application started from the UEFI Shell, which calls
// main with the shell's argument list and makes its result the exit status;
// UefiEntry.cpp for one that needs no shell (a boot option, U-Boot's
// bootefi), which calls UefiMain and ends with its status.
#pragma once
#include "firmware/Uefi.h"

extern "C" int main(int Argc, CHAR16 **Argv);
extern "C" EFI_STATUS UefiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
