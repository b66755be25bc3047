#include "firmware/Memory.h"

#include "firmware/Globals.h"

VOID ZeroMem(VOID *Buffer, UINTN Length) { __builtin_memset(Buffer, 0, Length); }

VOID *AllocatePool(UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiLoaderData, Size, &Buffer))) return nullptr;
  return Buffer;
}

// Kept out of line: inlined, each of the many calls costs more than a call.
[[gnu::noinline]] VOID FreePool(VOID *Buffer) {
  if (Buffer != nullptr) gBS->FreePool(Buffer);
}
