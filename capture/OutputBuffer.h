// Text gathered in pool memory and written to its file in large pieces:
// each Write is a trip through the file system and the disk driver, which a
// Write per 77-byte line would make tens of thousands of.
#pragma once
#include "firmware/FileWriter.h"
#include "firmware/Uefi.h"

constexpr UINTN OUTPUT_BUFFER_SIZE = 0x10000;

struct OUTPUT_BUFFER {
  FILE_WRITER Writer;
  UINT8 *Bytes;  // OUTPUT_BUFFER_SIZE bytes of pool memory
  UINTN Used;
};

// Where the next Size bytes (at most a few hundred) go; what the buffer
// holds is written out first when they do not fit. The caller stores them
// and sets Used to their end.
UINT8 *ReserveOutput(OUTPUT_BUFFER &Output, UINTN Size);

// Writes out what the buffer holds.
VOID FlushOutput(OUTPUT_BUFFER &Output);
