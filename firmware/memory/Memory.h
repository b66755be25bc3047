// Memory helpers of the kind the firmware kit offers.
#pragma once
#include "firmware/Uefi.h"

VOID ZeroMem(VOID *Buffer, UINTN Length);

// Pool memory from the firmware, for what has no size known at build time;
// null when the firmware has none to give. Whatever is taken is given back
// with FreePool.
VOID *AllocatePool(UINTN Size);
VOID FreePool(VOID *Buffer);

// Reads a value wherever it lies, whatever its alignment.
inline UINT32 ReadUnaligned32(const VOID *Address) {
  UINT32 Value;
  __builtin_memcpy(&Value, Address, sizeof(Value));
  return Value;
}

inline UINT64 ReadUnaligned64(const VOID *Address) {
  UINT64 Value;
  __builtin_memcpy(&Value, Address, sizeof(Value));
  return Value;
}

// UEFI maps memory one to one, so a physical address is the pointer of the
// same value. Null when no memory is there to read: address 0, or an address
// wider than a pointer (above 4 GiB on IA32), whose low bits would name other
// memory. ReadablePointer (MemoryMap.h) asks the firmware's memory map too.
inline const VOID *PhysicalPointer(UINT64 Address) {
  if (Address == 0 || (UINT64)(UINTN)Address != Address) return nullptr;
  return (const VOID *)(UINTN)Address;
}
