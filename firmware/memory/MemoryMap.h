// Which memory can be read: tables come from firmware that may be wrong, and
// a read of memory that is not there stops the machine. The firmware's
// memory map says what is there.
#pragma once
#include "firmware/Uefi.h"

// Takes a copy of the firmware's memory map for ReadablePointer, in pool
// memory that FreeMemoryMap gives back. Firmware that gives no map (its
// GetMemoryMap answers the size query with EFI_UNSUPPORTED) leaves only the
// rule of PhysicalPointer, and EFI_SUCCESS. A map that could not be read or
// kept any other way, descriptors of a size that is not a multiple of 8
// included (they would lie misaligned), gives its status, and then nothing
// is read at all: without the map any address could be a device's.
EFI_STATUS LoadMemoryMap();
VOID FreeMemoryMap();

// Whether the map LoadMemoryMap read lets the bytes from Address (never 0)
// to Last, both included, be read; any bytes when there is no map. Regions
// of one readable type must hold all of them together, in whatever order
// the map lists them, and none of them may lie in a region that is not
// readable, even where a readable one overlaps it. Readable are the types
// of memory known to be there, unless the region is read-protected or,
// when NeedsWriteBack, not mapped write-back. Firmware allocates each table
// in one piece (and Linux on ARM64 refuses a table that spans regions), so
// a table whose length runs on into a region of another type counts as
// broken, even though that memory is there. On PCs the first MiB counts as
// held.
bool MemoryMapAllows(UINT64 Address, UINT64 Last, bool NeedsWriteBack);

// A pointer to the Length bytes at Address when every one of them can be
// read, else null: by MemoryMapAllows, with write-back mapping needed on
// AArch64, and never while the map could not be kept. A Length of 0 asks
// about the byte at Address.
const VOID *ReadablePointer(UINT64 Address, UINT64 Length);

// The most bytes from Address on, short of Limit, that ReadablePointer
// allows; 0 when not even the first can be read. For what states no length
// of its own that can be trusted, read up to where its memory ends.
UINT64 ReadableLength(UINT64 Address, UINT64 Limit);

// The map LoadMemoryMap read, as the firmware gave it, for what reports on
// it: how many descriptors, their size and version; Count is 0 when there
// is no map.
struct MEMORY_MAP_SHAPE {
  UINTN Count;
  UINTN DescriptorSize;
  UINT32 DescriptorVersion;
};
MEMORY_MAP_SHAPE MemoryMapShape();

// Copies descriptor Index (below Count) out of the map, whatever the
// alignment its size leaves it at; the fields beyond the structure a larger
// descriptor may have are not copied.
VOID GetMemoryMapDescriptor(UINTN Index, EFI_MEMORY_DESCRIPTOR &Descriptor);
