// Helpers shared by the host tests.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "firmware/Uefi.h"
#include "tests/host/FakeFirmware.h"

// The applications' entries and the two start-ups, renamed in the host build
// so that they do not meet each other or the test runner's main.
extern "C" int ReportMain(int Argc, CHAR16 **Argv);
extern "C" EFI_STATUS CaptureMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
extern "C" EFI_STATUS LauncherMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
extern "C" EFI_STATUS EFIAPI ShellEfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
extern "C" EFI_STATUS EFIAPI UefiEfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// printf-formatted ASCII text as CHAR16, for spelling out expected lines.
std::u16string Text(const char *Format, ...) __attribute__((format(printf, 1, 2)));

// A pointer as the report prints it, for "%llX".
inline unsigned long long Address(const void *Pointer) { return (UINTN)Pointer; }

// Whether the build has 64-bit pointers, where every address can be reached.
constexpr bool WIDE_POINTERS = sizeof(UINTN) == 8;
