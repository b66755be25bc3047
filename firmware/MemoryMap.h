// Which memory can be read: tables come from firmware that may be wrong, and
// a read of memory that is not there stops the machine. The firmware's
// memory map says what is there.
#pragma once
#include "firmware/Uefi.h"

// Takes a copy of the firmware's memory map for ReadablePointer, in pool
// memory that FreeMemoryMap gives back. When the map cannot be read, only
// the rule of PhysicalPointer applies.
EFI_STATUS LoadMemoryMap();
VOID FreeMemoryMap();

// A pointer to the Length bytes at Address when every one of them can be
// read, else null. They can when they lie wholly inside one region of the
// memory map, or inside a run of adjacent regions of one type, that is not
// memory-mapped I/O or unusable memory. Firmware allocates each table in one
// piece (and Linux on ARM64 refuses a table that spans regions), so a table
// whose length runs on into a region of another type counts as broken, even
// though that memory is there. On PCs the first MiB counts as one more
// region. A Length of 0 asks about the byte at Address.
const VOID *ReadablePointer(UINT64 Address, UINT64 Length);
