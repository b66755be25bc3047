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

VOID PutByte(OUTPUT_BUFFER &Output, UINT8 Byte);

// Writes the text up to its zero and returns what follows that.
const char *PutText(OUTPUT_BUFFER &Output, const char *Text);

// How PutNumber writes: at least so many digits, in base 10 or 16, and
// 0x20 for lower case, which leaves the digits 0-9 as they are.
constexpr UINT32 NumberForm(UINT32 Digits, UINT32 Base, UINT32 Case = 0) {
  return Digits | Base << 8 | Case << 16;
}

VOID PutNumber(OUTPUT_BUFFER &Output, UINT32 Value, UINT32 Form);
