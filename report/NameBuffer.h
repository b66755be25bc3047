// The report's scratch text for printing table signatures and OEM IDs.
#pragma once
#include "firmware/Uefi.h"
#include "firmware/memory/Memory.h"

constexpr UINTN NAME_BUFFER_LENGTH = 20;
using NAME_BUFFER = CHAR16[NAME_BUFFER_LENGTH];

// Clears NameBuffer, then widens each byte to one CHAR16, unchanged. The
// cleared tail ends the string, so a zero byte among Bytes ends it early.
template <UINTN Count>
VOID FillNameBuffer(NAME_BUFFER &NameBuffer, const UINT8 (&Bytes)[Count]) {
  static_assert(Count < NAME_BUFFER_LENGTH, "the text needs a terminating zero behind it");
  ZeroMem(NameBuffer, sizeof(NameBuffer));
  for (UINTN Index = 0; Index < Count; Index++) {
    NameBuffer[Index] = Bytes[Index];
  }
}
