#include "firmware/Memory.h"

VOID ZeroMem(VOID *Buffer, UINTN Length) { __builtin_memset(Buffer, 0, Length); }
