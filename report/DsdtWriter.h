// Saves a table as "dsdt.aml" in the root directory of the volume the
// application was loaded from, or of the first volume when that device has
// no file system.
#pragma once
#include "firmware/Uefi.h"

inline constexpr CHAR16 DSDT_FILE_NAME[] = u"dsdt.aml";

// Afterwards the file holds exactly the Length bytes at Buffer. A failing
// step prints one line and its status is returned; a file that could not be
// written whole is deleted; every handle opened here is closed again.
EFI_STATUS SaveDsdtFile(const VOID *Buffer, UINTN Length);

// The status of the first save that failed since the last call, EFI_SUCCESS
// when none did.
EFI_STATUS TakeDsdtSaveStatus();
