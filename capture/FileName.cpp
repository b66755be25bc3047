#include "capture/FileName.h"

#include "acpi/Acpi.h"
#include "capture/OutputBuffer.h"
#include "firmware/Architecture.h"

namespace {

constexpr char PUNCTUATION_KEPT[] = "_-!";
constexpr char REPLACEMENT = '_';
// As one value, its characters in memory order.
constexpr UINT32 ROOT_POINTER_NAME = AcpiSignature("rsdp");
// In the order of CAPTURE_FILE.
UNPADDED constexpr char FILE_NAMES[] =
    "acpidump.txt\0smbios.bin\0smbios3.bin\0fdt.dtb\0memmap.txt\0memattr.txt\0tpm-eventlog.bin\0"
    "tpm-pcrs.txt\0secureboot.txt\0boot.txt\0firmware.txt";

// The Index-th character of the name Table's file starts with. acpixtract
// takes the dump's "RSD PTR" header for the signature RSDP: a root pointer
// and a table signed RSDP share one name.
char NameCharacter(const CAPTURED_TABLE &Table, UINTN Index) {
  char Character = Table.Signature[Index];
  return Table.Kind == TABLE_RSDP                 ? (char)(ROOT_POINTER_NAME >> 8 * Index)
         : Character >= 'A' && Character <= 'Z' ? (char)(Character - 'A' + 'a')
                                                : Character;
}

}  // namespace

const char *CaptureFileName(CAPTURE_FILE File) { return NthText(FILE_NAMES, File); }

char SignatureCharacter(UINT8 Byte) {
  if (Byte >= 'a' && Byte <= 'z') return (char)(Byte - 'a' + 'A');
  if ((Byte >= '0' && Byte <= '9') || (Byte >= 'A' && Byte <= 'Z')) return (char)Byte;
  for (char Kept : PUNCTUATION_KEPT) {
    if (Kept != 0 && Byte == Kept) return Kept;
  }
  return REPLACEMENT;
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

const char *TableFileName(const CAPTURED_TABLE &Table, char (&Base)[SIGNATURE_LENGTH + 1]) {
  for (UINTN Index = 0; Index < SIGNATURE_LENGTH; Index++) {
    Base[Index] = NameCharacter(Table, Index);
  }
  Base[SIGNATURE_LENGTH] = 0;
  return Table.Number != 0 ? "%s%d.dat" : "%s.dat";
}
