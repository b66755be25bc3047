// A memory descriptor as a line in the form Linux prints the firmware's
// memory map with efi=debug: that of Debian 12's kernel (Linux 6.1, as its
// updates print it to this day), checked by booting it.
//   mem00: [Conventional|   |  |  |  |  |  |  |  |  |  |   |WB|WT|WC|UC] range=[0x0000000000000000-0x000000000009ffff] (0MB)
#pragma once
#include "capture/OutputBuffer.h"
#include "firmware/Uefi.h"

// The columns' names, in order, each with a blank before it: what a
// file's first line says it holds.
VOID PutMemoryColumns(OUTPUT_BUFFER &Output);

// The line of descriptor Index, ended by LF: its type's name (a type the
// kernel has none for as "type=N"), its attributes in columns (or, with a
// bit no column shows, as "attr=0x..." whole), the range its pages cover
// and their size in MiB. The kernel's arithmetic is kept, 64 bits wide: a
// count of pages that runs past the end of memory wraps round as it does
// there.
VOID PutMemoryLine(OUTPUT_BUFFER &Output, UINTN Index, const EFI_MEMORY_DESCRIPTOR &Descriptor);
