// Comparing and printing GUIDs.
#pragma once
#include "firmware/Uefi.h"

constexpr UINTN GUID_EQUAL = 0;
constexpr UINTN GUID_DIFFERENT = 1;
constexpr UINTN GUID_PARAMETER_ERROR = 2;

// Whether the two are the same GUID, every byte of it.
bool SameGuid(const EFI_GUID &Guid1, const EFI_GUID &Guid2);

// As SameGuid, in the manner of the firmware kit: GUID_EQUAL,
// GUID_DIFFERENT, or GUID_PARAMETER_ERROR (after printing a line) when
// either pointer is null.
UINTN MatchGuid(const EFI_GUID *Guid1, const EFI_GUID *Guid2);

// Prints the GUID in registry form followed by one blank, no line end.
VOID PrintGuid(const EFI_GUID *Guid);
