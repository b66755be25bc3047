#include "firmware/variables/Variable.h"

#include "firmware/Globals.h"
#include "firmware/memory/Memory.h"

namespace {

// A variable another agent writes between the two calls can grow.
constexpr UINTN READ_ATTEMPTS = 4;

}  // namespace

EFI_STATUS ReadVariable(const CHAR16 *Name, const EFI_GUID &Guid, VARIABLE_DATA &Variable) {
  Variable = {};
  const EFI_RUNTIME_SERVICES *Runtime = gST->RuntimeServices;
  if (Runtime == nullptr || Runtime->GetVariable == nullptr) return EFI_UNSUPPORTED;
  UINTN Size = 0;
  EFI_STATUS Status = Runtime->GetVariable(Name, &Guid, &Variable.Attributes, &Size, nullptr);
  for (UINTN Attempt = 0; Attempt < READ_ATTEMPTS && Status == EFI_BUFFER_TOO_SMALL; Attempt++) {
    UINTN Room = Size;
    auto *Bytes = static_cast<UINT8 *>(AllocatePool(Room));
    if (Bytes == nullptr) return EFI_OUT_OF_RESOURCES;
    Status = Runtime->GetVariable(Name, &Guid, &Variable.Attributes, &Size, Bytes);
    // A size past the buffer cannot be what was written in it: read again
    // with room for that size.
    if (!EFI_ERROR(Status) && Size > Room) Status = EFI_BUFFER_TOO_SMALL;
    if (!EFI_ERROR(Status)) {
      Variable.Bytes = Bytes;
      Variable.Size = Size;
      return Status;
    }
    FreePool(Bytes);
  }
  // Success with no buffer: a variable of no bytes.
  return Status;
}

EFI_STATUS NextVariableName(VARIABLE_NAME &Variable) {
  const EFI_RUNTIME_SERVICES *Runtime = gST->RuntimeServices;
  if (Runtime == nullptr || Runtime->GetNextVariableName == nullptr) return EFI_UNSUPPORTED;
  UINTN Size = sizeof(Variable.Name);
  EFI_STATUS Status = Runtime->GetNextVariableName(&Size, Variable.Name, &Variable.Guid);
  // Whatever the firmware wrote, the name ends within its buffer.
  Variable.Name[VARIABLE_NAME_LENGTH - 1] = 0;
  return Status;
}
