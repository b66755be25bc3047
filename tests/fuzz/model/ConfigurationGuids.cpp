/*
 * Turns GUIDs into registry text and back, and finds a GUID's place in KNOWN_GUIDS. The lookup
 * parses the text of an entry and compares the two structures as bytes, so the text is the single
 * form the list has to be kept in.
 */
#include "tests/fuzz/model/ConfigurationGuids.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

EFI_GUID GuidFromText(const char *Text) {
  EFI_GUID Guid{};
  unsigned Fields[11];
  // Text must hold all eleven fields. They go into unsigned variables because %x stores that type,
  // and are narrowed afterwards.
  std::sscanf(Text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &Fields[0], &Fields[1], &Fields[2],
              &Fields[3], &Fields[4], &Fields[5], &Fields[6], &Fields[7], &Fields[8], &Fields[9],
              &Fields[10]);
  Guid.Data1 = Fields[0];
  Guid.Data2 = (UINT16)Fields[1];
  Guid.Data3 = (UINT16)Fields[2];
  for (size_t Index = 0; Index < 8; Index++) Guid.Data4[Index] = (UINT8)Fields[3 + Index];
  return Guid;
}

std::string GuidText(const EFI_GUID &Guid) {
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Guid.Data1,
                Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
                Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

bool EqualGuids(const EFI_GUID &One, const EFI_GUID &Other) {
  return std::memcmp(&One, &Other, sizeof(EFI_GUID)) == 0;
}

size_t KnownGuid(const EFI_GUID &Guid) {
  for (size_t Index = 0; Index < KNOWN_GUID_COUNT; Index++) {
    if (EqualGuids(Guid, GuidFromText(KNOWN_GUIDS[Index].Text))) return Index;
  }
  return KNOWN_GUID_COUNT;
}
