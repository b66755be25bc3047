// EFI_SHELL_INTERFACE: the older EFI Shell 1.0 way of handing over the command
// line, installed on the application's image handle.
#pragma once
#include "firmware/Uefi.h"

inline constexpr EFI_GUID EFI_SHELL_INTERFACE_GUID = {
    0x47C7B223, 0xC42A, 0x11D2, {0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_SHELL_INTERFACE {
  EFI_HANDLE ImageHandle;
  VOID *Info;
  CHAR16 **Argv;
  UINTN Argc;
  CHAR16 **RedirArgv;
  UINTN RedirArgc;
  VOID *StdIn;
  VOID *StdOut;
  VOID *StdErr;
  VOID *ArgInfo;
  BOOLEAN EchoOn;
};
static_assert(OFFSET_OF(EFI_SHELL_INTERFACE, Argv) == ByWidth(8, 16));
static_assert(OFFSET_OF(EFI_SHELL_INTERFACE, Argc) == ByWidth(12, 24));
static_assert(OFFSET_OF(EFI_SHELL_INTERFACE, EchoOn) == ByWidth(40, 80));
static_assert(sizeof(EFI_SHELL_INTERFACE) == ByWidth(44, 88));
