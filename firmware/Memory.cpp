#include "firmware/Memory.h"

#include "firmware/Globals.h"

VOID ZeroMem(VOID *Buffer, UINTN Length) { __builtin_memset(Buffer, 0, Length); }

VOID *AllocatePool(UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiLoaderData, Size, &Buffer))) return nullptr;
  return Buffer;
}

VOID FreePool(VOID *Buffer) {
  if (Buffer != nullptr) gBS->FreePool(Buffer);
}
