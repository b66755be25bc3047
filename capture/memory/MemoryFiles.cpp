/*
 * Reports the firmware's memory map and its memory attributes table as console lines, firmware
 * text and files of their own. CollectMemoryAttributes runs first and fills the structure the
 * table's writers take; the map is not kept there but asked for through MemoryMapShape. Non-null
 * Descriptors is the sign that the table was read whole. Both files share one routine for their
 * descriptor lines.
 */
#include "capture/memory/MemoryFiles.h"

#include "capture/FirmwareText.h"
#include "capture/memory/MemoryLine.h"
#include "firmware/Architecture.h"
#include "firmware/ConfigurationTable.h"
#include "firmware/memory/MemoryMap.h"

namespace {

constexpr char MAP_LABEL[] = "Memory map";
UNPADDED constexpr char TABLE_LABEL[] = "Memory attributes table";

// What the console lines and the files say of the map and the table.
VOID PutMapFacts(OUTPUT_BUFFER &Output, const MEMORY_MAP_SHAPE &Map) {
  Put(Output, "%d descriptors of %d bytes, version %d", Map.Count, Map.DescriptorSize,
      Map.DescriptorVersion);
}

VOID PutTableFacts(OUTPUT_BUFFER &Output, const EFI_MEMORY_ATTRIBUTES_TABLE &Header) {
  Put(Output, "version %d, %d descriptors of %d bytes", Header.Version, Header.NumberOfEntries,
      Header.DescriptorSize);
}

}  // namespace

VOID CollectMemoryAttributes(MEMORY_ATTRIBUTES &Table) {
  Table = {};
  Table.Address = FindConfigurationTable(EFI_MEMORY_ATTRIBUTES_TABLE_GUID);
  if (Table.Address == 0) return;
  // Each reason is stored before the test it explains, so an early return leaves the right one
  // behind.
  Table.Problem = REASON_HEADER_UNREADABLE;
  const VOID *Header = ReadablePointer(Table.Address, sizeof(Table.Header));
  if (Header == nullptr) return;
  __builtin_memcpy(&Table.Header, Header, sizeof(Table.Header));
  Table.HeaderRead = true;
  Table.Problem = REASON_DESCRIPTORS_SHORT;
  // A larger size is accepted, since PutDescriptorLines steps by the stated size; with a smaller
  // one its copy would run into the next descriptor or past the last.
  if (Table.Header.DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) return;
  Table.Problem = REASON_BODY_UNREADABLE;
  // 32 bits by 32: no wrap in 64.
  UINT64 Length =
      sizeof(Table.Header) + (UINT64)Table.Header.NumberOfEntries * Table.Header.DescriptorSize;
  // Asks again from the table's start, so one request covers header and descriptors: 3 entries of
  // 48 bytes make 16 + 144 = 160. With no entries Descriptors still ends up non-null, and the
  // table counts as read.
  const auto *Bytes = static_cast<const UINT8 *>(ReadablePointer(Table.Address, Length));
  if (Bytes == nullptr) return;
  Table.Descriptors = Bytes + sizeof(Table.Header);
  Table.Problem = REASON_NONE;
}

VOID PrintMemoryLines(OUTPUT_BUFFER &Line, const MEMORY_ATTRIBUTES &Table, bool Saving) {
  MEMORY_MAP_SHAPE Map = MemoryMapShape();
  Put(Line, MAP_LABEL);
  if (Map.Count == 0) {
    PrintNotSaved(Line, REASON_NO_MAP);
  } else {
    Put(Line, ", ");
    PutMapFacts(Line, Map);
    PrintSaved(Line, Saving, MEMORY_MAP_FILE);
  }

  Put(Line, TABLE_LABEL);
  if (Table.Address == 0) {
    PrintNotSaved(Line, REASON_NO_TABLE);
    return;
  }
  Put(Line, " @ 0x%016X", Table.Address);
  // The header can be good while the descriptors are not, so its facts appear even on a line that
  // ends in a reason.
  if (Table.HeaderRead) {
    Put(Line, ", ");
    PutTableFacts(Line, Table.Header);
  }
  if (Table.Descriptors == nullptr) {
    PrintNotSaved(Line, Table.Problem);
    return;
  }
  PrintSaved(Line, Saving, MEMORY_ATTRIBUTES_FILE);
}

VOID WriteMemoryFirmwareText(OUTPUT_BUFFER &Output, const MEMORY_ATTRIBUTES &Table) {
  PutFirmwareLabel(Output, MAP_LABEL);
  MEMORY_MAP_SHAPE Map = MemoryMapShape();
  if (Map.Count == 0) {
    Put(Output, "none");
  } else {
    PutMapFacts(Output, Map);
  }
  PutFirmwareLabel(Output, TABLE_LABEL);
  if (Table.Descriptors != nullptr) {
    PutTableFacts(Output, Table.Header);
  } else {
    Put(Output, Table.Address == 0 ? "none" : "unreadable");
  }
}

bool HasMemoryMap() { return MemoryMapShape().Count != 0; }

// The file's first line, its start written already, then a line for each
// of Count descriptors of Size bytes: at Descriptors, or without them the
// memory map's.
VOID PutDescriptorLines(OUTPUT_BUFFER &Output, const UINT8 *Descriptors, UINTN Count, UINTN Size) {
  Put(Output, "; each line as Linux 6.1 (Debian 12's kernel) prints it with efi=debug, columns");
  PutMemoryColumns(Output);
  PutByte(Output, '\n');
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_MEMORY_DESCRIPTOR Descriptor;
    if (Descriptors == nullptr) {
      GetMemoryMapDescriptor(Index, Descriptor);
    } else {
      // Steps by Size but copies only the fields known here: with Size 48, descriptor 2 starts at
      // byte 96 and 40 bytes are taken.
      __builtin_memcpy(&Descriptor, Descriptors + Index * Size, sizeof(Descriptor));
    }
    PutMemoryLine(Output, Index, Descriptor);
  }
}

VOID WriteMemoryMap(OUTPUT_BUFFER &Output) {
  MEMORY_MAP_SHAPE Map = MemoryMapShape();
  Put(Output, "%s: ", MAP_LABEL);
  PutMapFacts(Output, Map);
  PutDescriptorLines(Output, nullptr, Map.Count, Map.DescriptorSize);
}

// Call only with Descriptors non-null: PutDescriptorLines takes null to mean the memory map and
// would list the map's descriptors under the table's heading.
VOID WriteMemoryAttributes(OUTPUT_BUFFER &Output, const MEMORY_ATTRIBUTES &Table) {
  const EFI_MEMORY_ATTRIBUTES_TABLE &Header = Table.Header;
  Put(Output, "%s: ", TABLE_LABEL);
  PutTableFacts(Output, Header);
  Put(Output, ", flags 0x%X", Header.Flags);
  PutDescriptorLines(Output, Table.Descriptors, Header.NumberOfEntries, Header.DescriptorSize);
}
