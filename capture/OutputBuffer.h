// Text gathered in pool memory and written to its file in large pieces:
// each Write is a trip through the file system and the disk driver, which a
// Write per 77-byte line would make tens of thousands of.
#pragma once
#include "firmware/File.h"
#include "firmware/Uefi.h"

constexpr UINTN OUTPUT_BUFFER_SIZE = 0x10000;

struct OUTPUT_BUFFER {
  EFI_FILE_PROTOCOL *File;
  UINT8 *Bytes;  // OUTPUT_BUFFER_SIZE bytes of pool memory
  UINTN Used;
  // The first failure; nothing is written after it.
  EFI_STATUS Status;
};

// Where the next Size bytes (at most a few hundred) go; what the buffer
// holds is written out first when they do not fit. The caller stores them
// and sets Used to their end.
UINT8 *ReserveOutput(OUTPUT_BUFFER &Output, UINTN Size);

// Writes out what the buffer holds.
VOID FlushOutput(OUTPUT_BUFFER &Output);

// Writes all Length bytes at Bytes to File: its status, EFI_VOLUME_FULL when
// it took fewer.
EFI_STATUS WriteWhole(EFI_FILE_PROTOCOL *File, const VOID *Bytes, UINTN Length);
