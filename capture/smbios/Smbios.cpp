#include "capture/smbios/Smbios.h"

#include "capture/acpi/TableLine.h"
#include "firmware/Architecture.h"
#include "firmware/ConfigurationTable.h"
#include "firmware/memory/Memory.h"
#include "firmware/memory/MemoryMap.h"

namespace {

// Where each kind of entry point keeps what a capture needs. Plain bytes,
// no pointers: a table of pointers would need relocating.
struct SMBIOS_FORM {
  EFI_GUID Guid;
  char Anchor[6];  // all of it is compared
  UINT8 MinimumLength;  // the shortest Length read, holding every field a capture reads
  UINT8 LengthOffset;
  UINT8 ChecksumOffset;
  UINT8 VersionOffset;
  // The checksum that covers the table address.
  UINT8 AddressChecksumOffset;
  UINT8 TableLengthOffset;
  UINT8 TableLengthSize;
  UINT8 AddressOffset;
  UINT8 AddressSize;
};

UNPADDED constexpr SMBIOS_FORM FORMS[SMBIOS_KINDS] = {
    {SMBIOS_TABLE_GUID, "_SM_", SMBIOS_SHORTEST_LENGTH, OFFSET_OF(SMBIOS_ENTRY_POINT, Length),
     OFFSET_OF(SMBIOS_ENTRY_POINT, Checksum), OFFSET_OF(SMBIOS_ENTRY_POINT, MajorVersion),
     OFFSET_OF(SMBIOS_ENTRY_POINT, IntermediateChecksum), OFFSET_OF(SMBIOS_ENTRY_POINT, TableLength),
     sizeof(UINT16), OFFSET_OF(SMBIOS_ENTRY_POINT, TableAddress), sizeof(UINT32)},
    {SMBIOS3_TABLE_GUID, "_SM3_", sizeof(SMBIOS3_ENTRY_POINT), OFFSET_OF(SMBIOS3_ENTRY_POINT, Length),
     OFFSET_OF(SMBIOS3_ENTRY_POINT, Checksum), OFFSET_OF(SMBIOS3_ENTRY_POINT, MajorVersion),
     OFFSET_OF(SMBIOS3_ENTRY_POINT, Checksum), OFFSET_OF(SMBIOS3_ENTRY_POINT, TableMaximumSize),
     sizeof(UINT32), OFFSET_OF(SMBIOS3_ENTRY_POINT, TableAddress), sizeof(UINT64)},
};
// The fields a capture reads must lie within each entry point.
static_assert(OFFSET_OF(SMBIOS_ENTRY_POINT, TableAddress) + 4 <= SMBIOS_SHORTEST_LENGTH &&
              sizeof(SMBIOS3_ENTRY_POINT) == OFFSET_OF(SMBIOS3_ENTRY_POINT, TableAddress) + 8);

UINT64 ReadField(const UINT8 *Bytes, UINTN Size) {
  UINT64 Value = 0;
  __builtin_memcpy(&Value, Bytes, Size);
  return Value;
}

VOID ReadSmbios(PUBLISHED_TABLE &Smbios, PUBLISHED_KIND Kind) {
  const SMBIOS_FORM &Form = FORMS[Kind];
  Smbios.Problem = REASON_ENTRY_POINT_UNREADABLE;
  const auto *Entry =
      static_cast<const UINT8 *>(ReadablePointer(Smbios.Address, Form.MinimumLength));
  if (Entry == nullptr) return;
  // dmidecode takes no entry point longer than the room before the table.
  UINT8 Length = Entry[Form.LengthOffset];
  bool Anchored = true;
  for (UINTN Index = 0; Form.Anchor[Index] != 0; Index++) {
    Anchored &= Entry[Index] == (UINT8)Form.Anchor[Index];
  }
  if (!Anchored || Length < Form.MinimumLength || Length > SMBIOS_FILE_TABLE_OFFSET) {
    Smbios.Problem = REASON_BAD_ANCHOR;
    return;
  }
  if (ReadablePointer(Smbios.Address, Length) == nullptr) return;
  Smbios.EntryPoint = Entry;
  Smbios.MajorVersion = Entry[Form.VersionOffset];
  Smbios.MinorVersion = Entry[Form.VersionOffset + 1];
  Smbios.TableAddress = ReadField(Entry + Form.AddressOffset, Form.AddressSize);
  Smbios.Length = (UINT32)ReadField(Entry + Form.TableLengthOffset, Form.TableLengthSize);

  // The address as dmidecode sets it, its checksum moved by what the
  // address's bytes change, so that it stays right or wrong as it was.
  Smbios.HeadLength = SMBIOS_FILE_TABLE_OFFSET;
  __builtin_memcpy(Smbios.Head, Entry, Length);
  UINT8 *Address = Smbios.Head + Form.AddressOffset;
  UINT8 &Checksum = Smbios.Head[Form.AddressChecksumOffset];
  for (UINTN Index = 0; Index < Form.AddressSize; Index++) {
    Checksum = (UINT8)(Checksum + Address[Index]);
    Address[Index] = 0;
  }
  Address[0] = SMBIOS_FILE_TABLE_OFFSET;
  Checksum = (UINT8)(Checksum - SMBIOS_FILE_TABLE_OFFSET);

  Smbios.Problem = REASON_TABLE_UNREADABLE;
  Smbios.Table = static_cast<const UINT8 *>(ReadablePointer(Smbios.TableAddress, Smbios.Length));
  // The 64-bit entry point states only a maximum size: the table may end
  // well before it, at its end-of-table structure.
  if (Smbios.Table == nullptr && Kind == SMBIOS_64) {
    auto Readable = (UINT32)ReadableLength(Smbios.TableAddress, Smbios.Length);
    const auto *Table =
        static_cast<const UINT8 *>(ReadablePointer(Smbios.TableAddress, Readable));
    UINT32 End;
    if (Readable != 0 && FindStructure(Table, Readable, SMBIOS_END_OF_TABLE, &End) != Readable &&
        End <= Readable) {
      Smbios.Table = Table;
      Smbios.Length = End;
    }
  }
  if (Smbios.Table != nullptr) Smbios.Problem = REASON_NONE;
}

}  // namespace

VOID CollectSmbios(PUBLISHED_TABLE (&Smbios)[PUBLISHED_KINDS]) {
  ZeroMem(Smbios, sizeof(Smbios));
  for (UINTN Kind = 0; Kind < SMBIOS_KINDS; Kind++) {
    Smbios[Kind].Address = FindConfigurationTable(FORMS[Kind].Guid);
    if (Smbios[Kind].Address != 0) ReadSmbios(Smbios[Kind], (PUBLISHED_KIND)Kind);
  }
}

VOID PrintPublishedLine(OUTPUT_BUFFER &Line, const PUBLISHED_TABLE &Table, PUBLISHED_KIND Kind,
                        bool Saving) {
  const UINT8 *Entry = Table.EntryPoint;
  if (Kind == DEVICE_TREE) {
    Put(Line, "FDT");
  } else {
    Put(Line, "SMBIOS %s", FORMS[Kind].Anchor);
  }
  if (Entry != nullptr) Put(Line, " %d.%d", Table.MajorVersion, Table.MinorVersion);
  Put(Line, " @ 0x%016X", Table.Address);
  if (Entry != nullptr) Put(Line, ", table @ 0x%016X", Table.TableAddress);
  // A tree's length is known once its magic is right.
  if (Entry != nullptr || Table.Length != 0) Put(Line, ", length 0x%X", Table.Length);
  if (Table.Table == nullptr) {
    PrintNotSaved(Line, Table.Problem);
    return;
  }
  if (Kind != DEVICE_TREE) {
    const SMBIOS_FORM &Form = FORMS[Kind];
    PutChecksum(Line, CHECKSUM, Entry, Entry[Form.LengthOffset], Form.ChecksumOffset);
  }
  if (Kind == SMBIOS_32) {
    // Over the entry point's own bytes: a short one's stop before 0x1F.
    UINTN Length = Entry[OFFSET_OF(SMBIOS_ENTRY_POINT, Length)];
    if (Length > SMBIOS_INTERMEDIATE_END) Length = SMBIOS_INTERMEDIATE_END;
    PutChecksum(Line, INTERMEDIATE_CHECKSUM,
                Entry + OFFSET_OF(SMBIOS_ENTRY_POINT, IntermediateAnchor),
                Length - OFFSET_OF(SMBIOS_ENTRY_POINT, IntermediateAnchor),
                OFFSET_OF(SMBIOS_ENTRY_POINT, IntermediateChecksum) -
                    OFFSET_OF(SMBIOS_ENTRY_POINT, IntermediateAnchor));
  }
  PrintSaved(Line, Saving, PublishedFile(Kind));
}

UINT32 FindStructure(const UINT8 *Table, UINT32 Length, UINT8 Type, UINT32 *End) {
  UINT32 Offset = 0;
  while (Length - Offset >= SMBIOS_STRUCTURE_HEADER_SIZE) {
    UINT32 Formatted = Table[Offset + 1];
    if (Formatted < SMBIOS_STRUCTURE_HEADER_SIZE || Length - Offset < Formatted) break;
    UINT32 At = Offset + Formatted;
    while (At + 1 < Length && (Table[At] | Table[At + 1]) != 0) At++;
    *End = At + 2;
    if (Table[Offset] == Type) return Offset;
    if (Table[Offset] == SMBIOS_END_OF_TABLE || *End > Length) break;
    Offset = *End;
  }
  return Length;
}
