/*
 * Passes the entry arguments to SetGlobals, then to UefiMain, whose status it returns.
 */
#include "firmware/Application.h"
#include "firmware/Entry.h"
#include "firmware/Globals.h"

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  SetGlobals(ImageHandle, SystemTable);
  return UefiMain(ImageHandle, SystemTable);
}
