// EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL: the console the report prints to.
#pragma once
#include "firmware/Uefi.h"

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  // The VOID pointers keep the slots of untyped functions; dropping one would shift every member
  // behind it.
  VOID *Reset;
  EFI_STATUS(EFIAPI *OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                   const CHAR16 *String);
  VOID *TestString;
  VOID *QueryMode;
  VOID *SetMode;
  VOID *SetAttribute;
  VOID *ClearScreen;
  VOID *SetCursorPosition;
  VOID *EnableCursor;
  VOID *Mode;
};
// One pointer precedes OutputString, hence 4 or 8 bytes.
static_assert(OFFSET_OF(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == ByWidth(4, 8));
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == ByWidth(40, 80));
