#include "capture/secureboot/SecureBoot.h"

#include "capture/secureboot/SignatureList.h"
#include "firmware/Architecture.h"
#include "firmware/memory/Memory.h"
#include "firmware/variables/SignatureList.h"

namespace {

// In the order of SECURE_BOOT's variables: PK and KEK are global
// variables like the modes, db and those after it are not.
UNPADDED constexpr CHAR16 VARIABLE_NAMES[] =
    u"SecureBoot\0SetupMode\0AuditMode\0DeployedMode\0PK\0KEK\0db\0dbx\0dbt\0dbr";
constexpr UINTN FIRST_DATABASE = SECURE_BOOT_MODES;
constexpr UINTN FIRST_IMAGE_DATABASE = FIRST_DATABASE + 2;
// dbt and dbr, which few firmwares have, get a console line only where present.
constexpr UINTN FIRST_RARE_DATABASE = FIRST_IMAGE_DATABASE + 2;

const CHAR16 *VariableName(UINTN Index) { return NthText(VARIABLE_NAMES, Index); }

// Why a variable of this status was not read: REASON_NONE when it was.
REASON Unread(EFI_STATUS Status) {
  return !EFI_ERROR(Status)        ? REASON_NONE
         : Status == EFI_NOT_FOUND ? REASON_ABSENT
                                   : REASON_UNREADABLE;
}

bool Present(const SECURE_BOOT &SecureBoot) {
  for (EFI_STATUS Status : SecureBoot.Status) {
    if (!EFI_ERROR(Status)) return true;
  }
  return false;
}

// "Secure Boot: SecureBoot 1, SetupMode 0, AuditMode absent, DeployedMode
// absent", or why there are none; no line end.
VOID PutModesLine(OUTPUT_BUFFER &Output, const SECURE_BOOT &SecureBoot) {
  Put(Output, "Secure Boot: ");
  if (!Present(SecureBoot)) {
    Put(Output, ReasonText(REASON_NO_VARIABLES));
    return;
  }
  for (UINTN Index = 0; Index < SECURE_BOOT_MODES; Index++) {
    Put(Output, Index == 0 ? "%S " : ", %S ", VariableName(Index));
    const VARIABLE_DATA &Variable = SecureBoot.Variables[Index];
    EFI_STATUS Status = SecureBoot.Status[Index];
    // A mode variable is one byte; one of another size is given by its size.
    if (EFI_ERROR(Status)) {
      Put(Output, ReasonText(Unread(Status)));
    } else {
      Put(Output, Variable.Size == 1 ? "%d" : "(%d bytes)",
          Variable.Size == 1 ? Variable.Bytes[0] : Variable.Size);
    }
  }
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

VOID PrintSecureBootLines(OUTPUT_BUFFER &Line, const SECURE_BOOT &SecureBoot, bool Saving) {
  if (!Present(SecureBoot)) {
    Put(Line, "Secure Boot");
    PrintNotSaved(Line, REASON_NO_VARIABLES);
    return;
  }
  PutModesLine(Line, SecureBoot);
  PrintSaved(Line, Saving, SECURE_BOOT_TEXT_FILE);
  for (UINTN Index = FIRST_DATABASE; Index < SECURE_BOOT_VARIABLES; Index++) {
    EFI_STATUS Status = SecureBoot.Status[Index];
    if (Index >= FIRST_RARE_DATABASE && Status == EFI_NOT_FOUND) continue;
    const CHAR16 *Name = VariableName(Index);
    Put(Line, "Secure Boot %S", Name);
    if (EFI_ERROR(Status)) {
      PrintNotSaved(Line, Unread(Status));
      continue;
    }
    Put(Line, ", length 0x%X", SecureBoot.Variables[Index].Size);
    if (Saving) Put(Line, ": %S.esl", Name);
    PrintOutput(Line);
  }
}

VOID SaveSecureBoot(CAPTURE_FOLDER &Folder, const SECURE_BOOT &SecureBoot) {
  if (!Present(SecureBoot)) return;
  OUTPUT_BUFFER &Output = *Folder.Output;
  if (CreateCaptureFile(Folder, SECURE_BOOT_TEXT_FILE)) {
    PutModesLine(Output, SecureBoot);
    PutByte(Output, '\n');
    for (UINTN Index = FIRST_DATABASE; Index < SECURE_BOOT_VARIABLES; Index++) {
      EFI_STATUS Status = SecureBoot.Status[Index];
      const VARIABLE_DATA &Variable = SecureBoot.Variables[Index];
      PutDatabaseText(Output, VariableName(Index), Unread(Status), Variable.Bytes, Variable.Size);
    }
    FinishCaptureFile(Folder);
  }

  for (UINTN Index = FIRST_DATABASE; Index < SECURE_BOOT_VARIABLES; Index++) {
    if (EFI_ERROR(SecureBoot.Status[Index])) continue;
    const VARIABLE_DATA &Variable = SecureBoot.Variables[Index];
    if (CreateCaptureFile(Folder, "%S.esl", VariableName(Index))) {
      SaveCaptureFile(Folder, nullptr, 0, Variable.Bytes, Variable.Size);
    }
  }
}

VOID WriteSecureBootText(OUTPUT_BUFFER &Output, const SECURE_BOOT &SecureBoot) {
  PutByte(Output, '\n');
  PutModesLine(Output, SecureBoot);
}
