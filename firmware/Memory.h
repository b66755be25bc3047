// Memory helpers of the kind the firmware kit offers.
#pragma once
#include "firmware/Uefi.h"

VOID ZeroMem(VOID *Buffer, UINTN Length);

// ACPI tables pack their fields without regard to alignment; these read a
// field wherever it lies.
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
