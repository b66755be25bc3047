#include "firmware/memory/Memory.h"

#include "firmware/Globals.h"

// Kept out of line: a structure cleared in place is otherwise a store per
// field, on IA32 each with a relocation when the structure is a global.
[[gnu::noinline]] VOID ZeroMem(VOID *Buffer, UINTN Length) { __builtin_memset(Buffer, 0, Length); }

VOID *AllocatePool(UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiLoaderData, Size, &Buffer))) return nullptr;
  return Buffer;
}

// Kept out of line: inlined, each of the many calls costs more than a call.
[[gnu::noinline]] VOID FreePool(VOID *Buffer) {
  if (Buffer != nullptr) gBS->FreePool(Buffer);
}
