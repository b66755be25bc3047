#include "capture/FileName.h"

namespace {

constexpr char PUNCTUATION_KEPT[] = "_-!";
constexpr char REPLACEMENT = '_';
constexpr CHAR16 ROOT_POINTER_NAME[] = u"rsdp";
constexpr CHAR16 EXTENSION[] = u".dat";

// The Index-th character of the name Table's file starts with. acpixtract
// takes the dump's "RSD PTR" header for the signature RSDP: a root pointer
// and a table signed RSDP share one name.
CHAR16 NameCharacter(const CAPTURED_TABLE &Table, UINTN Index) {
  CHAR16 Character = Table.Signature[Index];
  return Table.Kind == TABLE_RSDP                   ? ROOT_POINTER_NAME[Index]
         : Character >= u'A' && Character <= u'Z' ? Character - u'A' + u'a'
                                                  : Character;
}

}  // namespace

char SignatureCharacter(UINT8 Byte) {
  if (Byte >= 'a' && Byte <= 'z') return (char)(Byte - 'a' + 'A');
  if ((Byte >= '0' && Byte <= '9') || (Byte >= 'A' && Byte <= 'Z')) return (char)Byte;
  for (char Kept : PUNCTUATION_KEPT) {
    if (Kept != 0 && Byte == Kept) return Kept;
  }
  return REPLACEMENT;
}

CHAR16 *PutDecimal(CHAR16 *Text, UINT32 Value) {
  UINT32 Divisor = 1;
  while (Value / Divisor >= 10) Divisor *= 10;
  for (; Divisor != 0; Divisor /= 10) *Text++ = (CHAR16)(u'0' + Value / Divisor % 10);
  return Text;
}

VOID NumberTable(TABLE_LIST &List, UINTN Index) {
  CAPTURED_TABLE &Table = List.Tables[Index];
  if (Table.Bytes == nullptr) return;
  for (UINTN Earlier = 0; Earlier < Index; Earlier++) {
    CAPTURED_TABLE &Other = List.Tables[Earlier];
    if (Other.Bytes == nullptr) continue;
    UINTN Same = 0;
    while (Same < SIGNATURE_LENGTH && NameCharacter(Table, Same) == NameCharacter(Other, Same)) {
      Same++;
    }
    if (Same != SIGNATURE_LENGTH) continue;
    if (Other.Number == 0) Other.Number = 1;
    Table.Number = Other.Number + 1;
  }
}

VOID TableFileName(const CAPTURED_TABLE &Table, CHAR16 (&Name)[TABLE_FILE_NAME_LENGTH]) {
  CHAR16 *End = Name;
  for (UINTN Index = 0; Index < SIGNATURE_LENGTH; Index++) *End++ = NameCharacter(Table, Index);
  if (Table.Number != 0) End = PutDecimal(End, Table.Number);
  __builtin_memcpy(End, EXTENSION, sizeof(EXTENSION));
}
