#include "capture/SecureBoot.h"

#include "capture/FileName.h"
#include "capture/SignatureList.h"
#include "firmware/Memory.h"
#include "firmware/Print.h"
#include "firmware/SignatureList.h"

namespace {

// In the order of SECURE_BOOT's variables: PK and KEK are global
// variables like the modes, db and those after it are not.
constexpr CHAR16 VARIABLE_NAMES[] =
    u"SecureBoot\0SetupMode\0AuditMode\0DeployedMode\0PK\0KEK\0db\0dbx\0dbt\0dbr";
constexpr UINTN FIRST_DATABASE = SECURE_BOOT_MODES;
constexpr UINTN FIRST_IMAGE_DATABASE = FIRST_DATABASE + 2;
// dbt and dbr, which few firmwares have, get a console line only where present.
constexpr UINTN FIRST_RARE_DATABASE = FIRST_IMAGE_DATABASE + 2;
constexpr CHAR16 DATABASE_EXTENSION[] = u".esl";
// "DeployedMode", the longest name.
constexpr UINTN LONGEST_NAME = 12;

constexpr CHAR16 ABSENT[] = u"absent";
constexpr CHAR16 UNREADABLE[] = u"unreadable";
constexpr CHAR16 NO_VARIABLES[] = u"no variable can be read";
// A mode variable is one byte; one of another size is given by its size.
constexpr CHAR16 BYTES[] = u" bytes)";

// Each mode: a name, a blank, its value (at most "(4294967295 bytes)"),
// and ", " before the next; the terminating zero.
constexpr UINTN MODES_TEXT_LENGTH = SECURE_BOOT_MODES * (LONGEST_NAME + 1 + 18 + 2) + 1;

const CHAR16 *VariableName(UINTN Index) {
  const CHAR16 *Name = VARIABLE_NAMES;
  for (; Index != 0; Index--) {
    while (*Name++ != 0) {
    }
  }
  return Name;
}

// Copies Text up to its zero to At; returns the end.
CHAR16 *Append(CHAR16 *At, const CHAR16 *Text) {
  while (*Text != 0) *At++ = *Text++;
  return At;
}

// Why a variable of this status was not read: null when it was.
const CHAR16 *Unread(EFI_STATUS Status) {
  return !EFI_ERROR(Status) ? nullptr : Status == EFI_NOT_FOUND ? ABSENT : UNREADABLE;
}

bool Present(const SECURE_BOOT &SecureBoot) {
  for (EFI_STATUS Status : SecureBoot.Status) {
    if (!EFI_ERROR(Status)) return true;
  }
  return false;
}

// "SecureBoot 1, SetupMode 0, AuditMode absent, DeployedMode absent".
VOID ModesText(const SECURE_BOOT &SecureBoot, CHAR16 (&Text)[MODES_TEXT_LENGTH]) {
  CHAR16 *At = Text;
  for (UINTN Index = 0; Index < SECURE_BOOT_MODES; Index++) {
    if (Index != 0) At = Append(At, u", ");
    At = Append(At, VariableName(Index));
    *At++ = u' ';
    const VARIABLE_DATA &Variable = SecureBoot.Variables[Index];
    EFI_STATUS Status = SecureBoot.Status[Index];
    if (EFI_ERROR(Status)) {
      At = Append(At, Unread(Status));
    } else if (Variable.Size == 1) {
      At = PutDecimal(At, Variable.Bytes[0]);
    } else {
      *At++ = u'(';
      At = Append(PutDecimal(At, (UINT32)Variable.Size), BYTES);
    }
  }
  *At = 0;
}

// "Secure Boot: " and the modes, or why there are none; no line end.
VOID PutModesLine(OUTPUT_BUFFER &Output, const SECURE_BOOT &SecureBoot) {
  PutText(Output, "Secure Boot: ");
  if (!Present(SecureBoot)) {
    PutAscii(Output, NO_VARIABLES);
    return;
  }
  CHAR16 Modes[MODES_TEXT_LENGTH];
  ModesText(SecureBoot, Modes);
  PutAscii(Output, Modes);
}

}  // namespace

VOID CollectSecureBoot(SECURE_BOOT &SecureBoot) {
  for (UINTN Index = 0; Index < SECURE_BOOT_VARIABLES; Index++) {
    SecureBoot.Status[Index] = ReadVariable(
        VariableName(Index),
        Index < FIRST_IMAGE_DATABASE ? EFI_GLOBAL_VARIABLE : EFI_IMAGE_SECURITY_DATABASE_GUID,
        SecureBoot.Variables[Index]);
  }
}

VOID FreeSecureBoot(SECURE_BOOT &SecureBoot) {
  for (VARIABLE_DATA &Variable : SecureBoot.Variables) FreePool(Variable.Bytes);
}

VOID PrintSecureBootLines(const SECURE_BOOT &SecureBoot, bool Saving) {
  if (!Present(SecureBoot)) {
    Print(u"Secure Boot, not saved: %s\n", NO_VARIABLES);
    return;
  }
  CHAR16 Modes[MODES_TEXT_LENGTH];
  ModesText(SecureBoot, Modes);
  Print(Saving ? u"Secure Boot: %s: %s\n" : u"Secure Boot: %s\n", Modes,
        SECURE_BOOT_TEXT_FILE_NAME);
  for (UINTN Index = FIRST_DATABASE; Index < SECURE_BOOT_VARIABLES; Index++) {
    EFI_STATUS Status = SecureBoot.Status[Index];
    if (Index >= FIRST_RARE_DATABASE && Status == EFI_NOT_FOUND) continue;
    const CHAR16 *Name = VariableName(Index);
    Print(u"Secure Boot %s", Name);
    if (EFI_ERROR(Status)) {
      Print(u", not saved: %s\n", Unread(Status));
    } else {
      Print(Saving ? u", length 0x%X: %s%s\n" : u", length 0x%X\n",
            (UINT32)SecureBoot.Variables[Index].Size, Name, DATABASE_EXTENSION);
    }
  }
}

EFI_STATUS SaveSecureBoot(CAPTURE_FOLDER &Folder, OUTPUT_BUFFER &Output,
                          const SECURE_BOOT &SecureBoot) {
  if (!Present(SecureBoot)) return EFI_SUCCESS;
  EFI_STATUS First = CreateCaptureFile(Folder, SECURE_BOOT_TEXT_FILE_NAME, Output.Writer);
  if (!EFI_ERROR(First)) {
    PutModesLine(Output, SecureBoot);
    PutByte(Output, '\n');
    for (UINTN Index = FIRST_DATABASE; Index < SECURE_BOOT_VARIABLES; Index++) {
      EFI_STATUS Status = SecureBoot.Status[Index];
      const VARIABLE_DATA &Variable = SecureBoot.Variables[Index];
      PutDatabaseText(Output, VariableName(Index), Unread(Status), Variable.Bytes, Variable.Size);
    }
    FlushOutput(Output);
    First = FinishCaptureFile(Folder, Output.Writer);
  }

  for (UINTN Index = FIRST_DATABASE; Index < SECURE_BOOT_VARIABLES; Index++) {
    if (EFI_ERROR(SecureBoot.Status[Index])) continue;
    CHAR16 Name[LONGEST_NAME + sizeof(DATABASE_EXTENSION) / sizeof(CHAR16)];
    Append(Append(Name, VariableName(Index)), DATABASE_EXTENSION)[0] = 0;
    const VARIABLE_DATA &Variable = SecureBoot.Variables[Index];
    EFI_STATUS Status = SaveCaptureFile(Folder, Name, nullptr, 0, Variable.Bytes, Variable.Size);
    if (!EFI_ERROR(First)) First = Status;
  }
  return First;
}

VOID WriteSecureBootText(OUTPUT_BUFFER &Output, const SECURE_BOOT &SecureBoot) {
  PutByte(Output, '\n');
  PutModesLine(Output, SecureBoot);
}
