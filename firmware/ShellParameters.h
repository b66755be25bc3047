// EFI_SHELL_PARAMETERS_PROTOCOL: how the UEFI Shell 2.x hands an application
// its command line, installed on the application's image handle.
#pragma once
#include "firmware/Uefi.h"

inline constexpr EFI_GUID EFI_SHELL_PARAMETERS_PROTOCOL_GUID = {
    0x752F3136, 0x4E16, 0x4FDC, {0xA2, 0x2A, 0xE5, 0xF4, 0x68, 0x12, 0xF4, 0xCA}};

struct EFI_SHELL_PARAMETERS_PROTOCOL {
  CHAR16 **Argv;
  UINTN Argc;
  VOID *StdIn;
  VOID *StdOut;
  VOID *StdErr;
};
static_assert(OFFSET_OF(EFI_SHELL_PARAMETERS_PROTOCOL, Argc) == ByWidth(4, 8));
static_assert(sizeof(EFI_SHELL_PARAMETERS_PROTOCOL) == ByWidth(20, 40));
