/*
 * Compares GUIDs by value and prints them; MatchGuid puts null checks and result codes around
 * SameGuid.
 */
#include "firmware/Guid.h"

#include "firmware/Print.h"

namespace {
constexpr const CHAR16 *PARAMETER_ERROR_LINE = u"Parameter error!\n";
}

bool SameGuid(const EFI_GUID &Guid1, const EFI_GUID &Guid2) {
  // Copied out because an EFI_GUID need not be aligned for 64-bit reads; two halves of 8 bytes
  // cover all 16.
  UINT64 Halves1[2];
  UINT64 Halves2[2];
  __builtin_memcpy(Halves1, &Guid1, sizeof(EFI_GUID));
  __builtin_memcpy(Halves2, &Guid2, sizeof(EFI_GUID));
  return Halves1[0] == Halves2[0] && Halves1[1] == Halves2[1];
}

UINTN MatchGuid(const EFI_GUID *Guid1, const EFI_GUID *Guid2) {
  if (Guid1 == nullptr || Guid2 == nullptr) {
    Print(PARAMETER_ERROR_LINE);
    return GUID_PARAMETER_ERROR;
  }
  return SameGuid(*Guid1, *Guid2) ? GUID_EQUAL : GUID_DIFFERENT;
}

VOID PrintGuid(const EFI_GUID *Guid) {
  if (Guid == nullptr) {
    Print(PARAMETER_ERROR_LINE);
    return;
  }
  // The fields are widened because each %x without L takes a UINT32 from the argument list.
  Print(u"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x ", (UINT32)Guid->Data1,
        (UINT32)Guid->Data2, (UINT32)Guid->Data3, (UINT32)Guid->Data4[0], (UINT32)Guid->Data4[1],
        (UINT32)Guid->Data4[2], (UINT32)Guid->Data4[3], (UINT32)Guid->Data4[4],
        (UINT32)Guid->Data4[5], (UINT32)Guid->Data4[6], (UINT32)Guid->Data4[7]);
}
