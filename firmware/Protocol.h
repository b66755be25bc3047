// Looking up a protocol interface on a handle.
#pragma once
#include "firmware/Uefi.h"

// The interface of Protocol on Handle, or null when the handle has none. It
// is taken for the image's own use, which asks for no closing.
VOID *GetProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol);

// The first interface of Protocol LocateProtocol finds on any handle, or
// null when it finds none.
VOID *FindProtocol(const EFI_GUID &Protocol);
