// memmap.txt and memattr.txt: the firmware's memory map as it stood when
// the capture started, and the memory attributes table it publishes, each
// descriptor a line in the form of Linux's efi=debug (MemoryLine.h).
#pragma once
#include "capture/LineEnd.h"
#include "capture/OutputBuffer.h"
#include "firmware/Uefi.h"
#include "firmware/memory/MemoryAttributesTable.h"

struct MEMORY_ATTRIBUTES {
  UINT64 Address;  // 0 when the firmware publishes none
  bool HeaderRead;
  EFI_MEMORY_ATTRIBUTES_TABLE Header;  // as read; zeros while it cannot be
  const UINT8 *Descriptors;            // all of them; null when not saved
  REASON Problem;                      // why not saved
};

// Finds the table in the configuration table and reads it where
// ReadablePointer allows: its header, then every descriptor it states,
// each at least an EFI_MEMORY_DESCRIPTOR long.
VOID CollectMemoryAttributes(MEMORY_ATTRIBUTES &Table);

// The console lines of the map and the table, naming their files with
// Saving; Line is an empty buffer to form them in.
VOID PrintMemoryLines(OUTPUT_BUFFER &Line, const MEMORY_ATTRIBUTES &Table, bool Saving);

// firmware.txt's lines of them (FirmwareText.h).
VOID WriteMemoryFirmwareText(OUTPUT_BUFFER &Output, const MEMORY_ATTRIBUTES &Table);

// Whether there is a map to save in memmap.txt.
bool HasMemoryMap();

// The files' text: a line on the map or the table, then one line per
// descriptor.
VOID WriteMemoryMap(OUTPUT_BUFFER &Output);
VOID WriteMemoryAttributes(OUTPUT_BUFFER &Output, const MEMORY_ATTRIBUTES &Table);
