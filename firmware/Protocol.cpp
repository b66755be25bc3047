/*
 * Turns two boot-service lookups into a single pointer, so callers test for null instead of a
 * status.
 */
#include "firmware/Protocol.h"

#include "firmware/Globals.h"

VOID *GetProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Handle, &Protocol, &Interface, gImageHandle, nullptr,
                                        EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  // A warning is no error here, so its Interface is still returned.
  return EFI_ERROR(Status) ? nullptr : Interface;
}

VOID *FindProtocol(const EFI_GUID &Protocol) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&Protocol, nullptr, &Interface);
  return EFI_ERROR(Status) ? nullptr : Interface;
}
