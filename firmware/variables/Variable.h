// UEFI variables, read through the runtime services' GetVariable. Nothing
// here writes one: the capture only looks.
#pragma once
#include "firmware/Uefi.h"

// The vendor GUID of the variables the UEFI standard defines: BootOrder,
// Boot####, SecureBoot, PK, KEK and the rest.
inline constexpr EFI_GUID EFI_GLOBAL_VARIABLE = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

struct VARIABLE_DATA {
  UINT8 *Bytes;  // pool memory for FreePool; null when the variable holds no bytes
  UINTN Size;
  UINT32 Attributes;
};

// Reads the variable Name of Guid whole. EFI_NOT_FOUND when there is none,
// EFI_UNSUPPORTED when the firmware has no variable service, another error
// when it cannot be read (EFI_BUFFER_TOO_SMALL when the firmware keeps
// saying it wrote more than the room it was given); Variable holds nothing
// to free then.
EFI_STATUS ReadVariable(const CHAR16 *Name, const EFI_GUID &Guid, VARIABLE_DATA &Variable);

// The longest variable name a walk through the names takes, in CHAR16s
// with its NUL; firmware keeps them far shorter.
constexpr UINTN VARIABLE_NAME_LENGTH = 512;

// A walk through the names of every variable, as GetNextVariableName gives
// them: Variable starts zeroed, and each call moves it to the next name.
// EFI_NOT_FOUND after the last, EFI_UNSUPPORTED when the firmware has no
// variable service, EFI_BUFFER_TOO_SMALL at a name too long to go on from.
struct VARIABLE_NAME {
  CHAR16 Name[VARIABLE_NAME_LENGTH];  // always null-terminated
  EFI_GUID Guid;
};
EFI_STATUS NextVariableName(VARIABLE_NAME &Variable);
