/*
 * Reports the firmware's memory map and its memory attributes table as console lines, as lines of
 * firmware.txt and as a text file for each. CollectMemoryAttributes has to run first: it fills the
 * record that the functions reporting on the attributes table take, while the map's shape is asked
 * for afresh at each use. Non-null Descriptors in that record means the whole table was readable,
 * and only then may its file be written. Console and files form their facts with the same helpers,
 * so their wording agrees.
 */
#include "capture/MemoryFiles.h"

#include "capture/FirmwareText.h"
#include "capture/MemoryLine.h"
#include "capture/TableLine.h"
#include "firmware/ConfigurationTable.h"
#include "firmware/MemoryMap.h"

namespace {

constexpr char MAP_LABEL[] = "Memory map";
constexpr char TABLE_LABEL[] = "Memory attributes table";

// "N descriptors of N bytes", as the console line and the files say it.
VOID PutDescriptors(OUTPUT_BUFFER &Output, UINT64 Count, UINT64 Size) {
  PutNumber(Output, Count, DECIMAL);
  PutText(Output, " descriptors of ");
  PutNumber(Output, Size, DECIMAL);
  PutText(Output, " bytes");
}

VOID PutMapFacts(OUTPUT_BUFFER &Output, const MEMORY_MAP_SHAPE &Map) {
  PutDescriptors(Output, Map.Count, Map.DescriptorSize);
  PutText(Output, ", version ");
  PutNumber(Output, Map.DescriptorVersion, DECIMAL);
}

VOID PutTableFacts(OUTPUT_BUFFER &Output, const EFI_MEMORY_ATTRIBUTES_TABLE &Header) {
  PutText(Output, "version ");
  PutNumber(Output, Header.Version, DECIMAL);
  PutText(Output, ", ");
  PutDescriptors(Output, Header.NumberOfEntries, Header.DescriptorSize);
}

// The rest of a file's first line: what its lines are.
VOID PutForm(OUTPUT_BUFFER &Output) {
  PutText(Output,
          "; each line as Linux 6.1 (Debian 12's kernel) prints it with efi=debug, columns");
  PutMemoryColumns(Output);
  PutByte(Output, '\n');
}

}  // namespace

// Problem is set before each check, so an early return leaves the reason of the step that failed.
// Descriptors stays null until all checks have passed. With no table published, Address is 0 and
// Problem stays null.
VOID CollectMemoryAttributes(MEMORY_ATTRIBUTES &Table) {
  Table = {};
  Table.Address = FindConfigurationTable(EFI_MEMORY_ATTRIBUTES_TABLE_GUID);
  if (Table.Address == 0) return;
  Table.Problem = NotSavedReason(TABLE_HEADER_UNREADABLE);
  const VOID *Header = ReadablePointer(Table.Address, sizeof(Table.Header));
  if (Header == nullptr) return;
  __builtin_memcpy(&Table.Header, Header, sizeof(Table.Header));
  Table.HeaderRead = true;
  Table.Problem = "descriptors too short";
  // PutDescriptorLines copies a whole EFI_MEMORY_DESCRIPTOR at each step of DescriptorSize bytes;
  // with a smaller step the last copy would run past the range checked below.
  if (Table.Header.DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) return;
  Table.Problem = NotSavedReason(TABLE_BODY_UNREADABLE);
  // 32 bits by 32: no wrap in 64.
  UINT64 Length =
      sizeof(Table.Header) + (UINT64)Table.Header.NumberOfEntries * Table.Header.DescriptorSize;
  // Covers the header and all descriptors: 10 entries of 48 bytes make 16 + 480 = 496 bytes. With
  // no entries Descriptors still becomes non-null, and the file has just its first line.
  const auto *Bytes = static_cast<const UINT8 *>(ReadablePointer(Table.Address, Length));
  if (Bytes == nullptr) return;
  Table.Descriptors = Bytes + sizeof(Table.Header);
  Table.Problem = nullptr;
}

// Line must be empty on entry. PrintOutput empties it again, so the second line can be formed in
// the same buffer.
VOID PrintMemoryLines(OUTPUT_BUFFER &Line, const MEMORY_ATTRIBUTES &Table, bool Saving) {
  PutText(Line, MAP_LABEL);
  MEMORY_MAP_SHAPE Map = MemoryMapShape();
  if (Map.Count == 0) {
    PutText(Line, ", not saved: the firmware gives none");
  } else {
    PutText(Line, ", ");
    PutMapFacts(Line, Map);
    PutFileName(Line, Saving, MEMORY_MAP_FILE_NAME);
  }
  PrintOutput(Line);

  PutText(Line, TABLE_LABEL);
  if (Table.Address == 0) {
    PutText(Line, ", not saved: the firmware publishes none");
  } else {
    PutText(Line, " @ 0x");
    PutNumber(Line, Table.Address, HEX_16);
    if (Table.HeaderRead) {
      PutText(Line, ", ");
      PutTableFacts(Line, Table.Header);
    }
    // Address is not 0 here, so whichever early return CollectMemoryAttributes took has set
    // Problem.
    if (Table.Descriptors == nullptr) {
      Put(Line, ", not saved: %s", Table.Problem);
    } else {
      PutFileName(Line, Saving, MEMORY_ATTRIBUTES_FILE_NAME);
    }
  }
  PrintOutput(Line);
}

VOID WriteMemoryFirmwareText(OUTPUT_BUFFER &Output, const MEMORY_ATTRIBUTES &Table) {
  PutFirmwareLabel(Output, MAP_LABEL);
  MEMORY_MAP_SHAPE Map = MemoryMapShape();
  if (Map.Count == 0) {
    PutText(Output, "none");
  } else {
    PutMapFacts(Output, Map);
  }
  PutFirmwareLabel(Output, TABLE_LABEL);
  if (Table.Descriptors != nullptr) {
    PutTableFacts(Output, Table.Header);
  } else {
    PutText(Output, Table.Address == 0 ? "none" : "unreadable");
  }
}

bool HasMemoryMap() { return MemoryMapShape().Count != 0; }

// The file's first line, then a line for each of Count descriptors of
// Size bytes: at Descriptors, or without them the memory map's.
VOID PutDescriptorLines(OUTPUT_BUFFER &Output, const UINT8 *Descriptors, UINTN Count, UINTN Size) {
  PutForm(Output);
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_MEMORY_DESCRIPTOR Descriptor;
    // Null is what selects the memory map, not a sign of failure.
    if (Descriptors == nullptr) {
      GetMemoryMapDescriptor(Index, Descriptor);
    } else {
      // Steps by the stated size but copies just the fields known here: with 48-byte steps, entry
      // 2 starts at byte 96 and the last 8 bytes of each entry are passed over.
      __builtin_memcpy(&Descriptor, Descriptors + Index * Size, sizeof(Descriptor));
    }
    PutMemoryLine(Output, Index, Descriptor);
  }
}

VOID WriteMemoryMap(OUTPUT_BUFFER &Output) {
  MEMORY_MAP_SHAPE Map = MemoryMapShape();
  PutText(Output, MAP_LABEL);
  PutText(Output, ": ");
  PutMapFacts(Output, Map);
  PutDescriptorLines(Output, nullptr, Map.Count, Map.DescriptorSize);
}

// Needs non-null Table.Descriptors: with null, PutDescriptorLines would list the memory map's
// descriptors under this table's heading.
VOID WriteMemoryAttributes(OUTPUT_BUFFER &Output, const MEMORY_ATTRIBUTES &Table) {
  const EFI_MEMORY_ATTRIBUTES_TABLE &Header = Table.Header;
  PutText(Output, TABLE_LABEL);
  PutText(Output, ": ");
  PutTableFacts(Output, Header);
  PutText(Output, ", flags 0x");
  PutNumber(Output, Header.Flags, HEX);
  PutDescriptorLines(Output, Table.Descriptors, Header.NumberOfEntries, Header.DescriptorSize);
}
