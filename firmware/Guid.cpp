#include "firmware/Guid.h"

#include "firmware/Print.h"

namespace {
constexpr const CHAR16 *PARAMETER_ERROR_LINE = u"Parameter error!\n";
}

UINTN MatchGuid(const EFI_GUID *Guid1, const EFI_GUID *Guid2) {
  if (Guid1 == nullptr || Guid2 == nullptr) {
    Print(PARAMETER_ERROR_LINE);
    return GUID_PARAMETER_ERROR;
  }
  if (Guid1->Data1 != Guid2->Data1 || Guid1->Data2 != Guid2->Data2 ||
      Guid1->Data3 != Guid2->Data3) {
    return GUID_DIFFERENT;
  }
  for (UINTN Index = 0; Index < sizeof(Guid1->Data4); Index++) {
    if (Guid1->Data4[Index] != Guid2->Data4[Index]) return GUID_DIFFERENT;
  }
  return GUID_EQUAL;
}

VOID PrintGuid(const EFI_GUID *Guid) {
  if (Guid == nullptr) {
    Print(PARAMETER_ERROR_LINE);
    return;
  }
  Print(u"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x ", (UINT32)Guid->Data1,
        (UINT32)Guid->Data2, (UINT32)Guid->Data3, (UINT32)Guid->Data4[0], (UINT32)Guid->Data4[1],
        (UINT32)Guid->Data4[2], (UINT32)Guid->Data4[3], (UINT32)Guid->Data4[4],
        (UINT32)Guid->Data4[5], (UINT32)Guid->Data4[6], (UINT32)Guid->Data4[7]);
}
