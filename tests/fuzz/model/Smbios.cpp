/*
 * Finds the two SMBIOS entry points and the device tree in memory and gives the bytes and the line
 * expected for each. PublishedTables takes the addresses from the configuration table and has
 * ReadSmbios or ReadDeviceTree fill in one record per kind. Both readers set Reason ahead of the
 * test that may fail and clear it only on success, which is what Saved goes by. Line and File work
 * from the filled record alone, while the two structure functions walk a table already read.
 */
#include "tests/fuzz/model/Smbios.h"

#include <cstring>

#include "tests/fuzz/model/ConfigurationGuids.h"
#include "tests/fuzz/model/Text.h"

namespace {

constexpr size_t FILE_TABLE_OFFSET = 0x20;
constexpr UINT8 END_OF_TABLE = 127;
constexpr size_t FDT_HEADER_BYTES = 40;
constexpr UINT32 FDT_MAGIC = 0xD00DFEED;

// Where each entry point keeps what a capture reads, and its shortest
// Length: an _SM_ of the SMBIOS 2.1 erratum's 0x1E bytes is read too, as
// dmidecode reads it.
struct FORM {
  const char *Anchor;
  size_t AnchorLength;
  size_t MinimumLength;
  size_t LengthOffset;
  size_t VersionOffset;
  size_t TableLengthOffset;
  size_t TableLengthSize;
  size_t AddressOffset;
  size_t AddressSize;
  size_t ChecksumOffset;
  size_t AddressChecksumOffset;  // the checksum over the address
};
// Indexed by MODEL_PUBLISHED_KIND, so the order must stay _SM_, then _SM3_. An _SM_ has a second
// checksum at 0x15 that covers the address; an _SM3_ has one checksum, so both offsets are 5.
constexpr FORM FORMS[] = {
    {"_SM_", 4, 0x1E, 5, 6, 0x16, 2, 0x18, 4, 4, 0x15},
    {"_SM3_", 5, 0x18, 6, 7, 0x0C, 4, 0x10, 8, 5, 5},
};

// Little-endian: the bytes 34 12 give 0x1234. There is no bounds check, so the caller must have
// made sure that Offset + Size lies within Bytes.
UINT64 Field(const std::vector<UINT8> &Bytes, size_t Offset, size_t Size) {
  UINT64 Value = 0;
  for (size_t Index = 0; Index < Size; Index++) {
    Value |= (UINT64)Bytes[Offset + Index] << (8 * Index);
  }
  return Value;
}

UINT32 BigEndian32(const std::vector<UINT8> &Bytes, size_t Offset) {
  return (UINT32)Bytes[Offset] << 24 | (UINT32)Bytes[Offset + 1] << 16 |
         (UINT32)Bytes[Offset + 2] << 8 | Bytes[Offset + 3];
}

// The first match decides even when its address is null: 0 then comes back, as for no match, and
// later entries are not tried.
UINT64 FirstEntry(const std::vector<EFI_CONFIGURATION_TABLE> &Entries, size_t Known) {
  for (const EFI_CONFIGURATION_TABLE &Entry : Entries) {
    if (KnownGuid(Entry.VendorGuid) == Known) return (UINTN)Entry.VendorTable;
  }
  return 0;
}

void ReadSmbios(const MEMORY_MODEL &Memory, MODEL_PUBLISHED &Smbios) {
  const FORM &Form = FORMS[Smbios.Kind];
  Smbios.Reason = "entry point unreadable";
  if (!Memory.Readable(Smbios.Address, Form.MinimumLength)) return;
  std::vector<UINT8> Head = Memory.Read(Smbios.Address, Form.MinimumLength);
  size_t Length = Head[Form.LengthOffset];
  // A Length over 0x20 is refused because the file puts the structure table at that offset.
  if (std::memcmp(Head.data(), Form.Anchor, Form.AnchorLength) != 0 ||
      Length < Form.MinimumLength || Length > FILE_TABLE_OFFSET) {
    Smbios.Reason = "bad anchor or length";
    return;
  }
  // Leaves EntryPoint empty and the reason at "entry point unreadable"; only the shortest form
  // could be read.
  if (!Memory.Readable(Smbios.Address, Length)) return;
  Smbios.EntryPoint = Memory.Read(Smbios.Address, Length);
  const std::vector<UINT8> &Entry = Smbios.EntryPoint;
  Smbios.Major = Entry[Form.VersionOffset];
  Smbios.Minor = Entry[Form.VersionOffset + 1];
  Smbios.TableAddress = Field(Entry, Form.AddressOffset, Form.AddressSize);
  Smbios.Length = (UINT32)Field(Entry, Form.TableLengthOffset, Form.TableLengthSize);
  Smbios.Reason = "table unreadable";
  if (Memory.Readable(Smbios.TableAddress, Smbios.Length)) {
    Smbios.Table = Memory.Read(Smbios.TableAddress, Smbios.Length);
    Smbios.Reason.clear();
    return;
  }
  if (Smbios.Kind != MODEL_SMBIOS_64) return;
  // A maximum size only: the table may end before it, at its end-of-table
  // structure, which must lie in what can be read.
  UINT64 Low = 0, High = Smbios.Length == 0 ? 0 : Smbios.Length - 1;
  // Low is a length found readable, High the longest still possible. The full length has already
  // failed, so High starts one below it.
  while (Low < High) {
    // Rounded up so that the range shrinks: with Low 4 and High 5, rounding down would give 4
    // again and the loop would not end.
    UINT64 Middle = Low + (High - Low + 1) / 2;
    if (Memory.Readable(Smbios.TableAddress, Middle)) {
      Low = Middle;
    } else {
      High = Middle - 1;
    }
  }
  if (Low == 0) return;
  std::vector<UINT8> Readable = Memory.Read(Smbios.TableAddress, Low);
  if (Memory.Unknowable) return;
  SMBIOS_STRUCTURE End;
  size_t Ends;
  // Ends is one past the size when the structure lacks its two closing zeros, so the comparison
  // refuses a cut-off end.
  if (FindSmbiosStructure(Readable, END_OF_TABLE, End, &Ends) && Ends <= Readable.size()) {
    Readable.resize(Ends);
    Smbios.Table = Readable;
    Smbios.Length = (UINT32)Ends;
    Smbios.Reason.clear();
  }
}

void ReadDeviceTree(const MEMORY_MODEL &Memory, MODEL_PUBLISHED &Tree) {
  Tree.Reason = "header unreadable";
  if (!Memory.Readable(Tree.Address, FDT_HEADER_BYTES)) return;
  std::vector<UINT8> Header = Memory.Read(Tree.Address, FDT_HEADER_BYTES);
  Tree.Reason = "bad magic";
  if (BigEndian32(Header, 0) != FDT_MAGIC) return;
  // Kept even if a later test fails, so that the line can still state the length.
  Tree.Length = BigEndian32(Header, 4);
  if (Tree.Length < FDT_HEADER_BYTES) {
    Tree.Reason = "length short of its header";
  } else if (!Memory.Readable(Tree.Address, Tree.Length)) {
    Tree.Reason = "runs into unreadable memory";
  } else {
    Tree.Table = Memory.Read(Tree.Address, Tree.Length);
    Tree.Reason.clear();
  }
}

}  // namespace

const char *MODEL_PUBLISHED::FileName() const {
  return Kind == MODEL_SMBIOS_32   ? "smbios.bin"
         : Kind == MODEL_SMBIOS_64 ? "smbios3.bin"
                                   : "fdt.dtb";
}

std::vector<UINT8> MODEL_PUBLISHED::File() const {
  if (Kind == MODEL_DEVICE_TREE) return Table;
  const FORM &Form = FORMS[Kind];
  std::vector<UINT8> Bytes = EntryPoint;
  // ReadSmbios admits at most 0x20 bytes, so this pads with zeros and cuts nothing off.
  Bytes.resize(FILE_TABLE_OFFSET, 0);
  // The address dmidecode sets, the checksum over it moved by as much.
  UINT8 &Checksum = Bytes[Form.AddressChecksumOffset];
  // Moving the address bytes into the checksum keeps the sum the same. With address 0x1000 and
  // checksum 0x50, it becomes 0x60 here and 0x40 once 0x20 is taken off for the new address. A
  // checksum that was wrong stays wrong by as much.
  for (size_t Index = 0; Index < Form.AddressSize; Index++) {
    Checksum = (UINT8)(Checksum + Bytes[Form.AddressOffset + Index]);
    Bytes[Form.AddressOffset + Index] = 0;
  }
  Bytes[Form.AddressOffset] = FILE_TABLE_OFFSET;
  Checksum = (UINT8)(Checksum - FILE_TABLE_OFFSET);
  Bytes.insert(Bytes.end(), Table.begin(), Table.end());
  return Bytes;
}

std::string MODEL_PUBLISHED::Line(bool Saving) const {
  std::string Line;
  bool Entry = !EntryPoint.empty();
  if (Kind == MODEL_DEVICE_TREE) {
    Line = Format("FDT @ 0x%016llX", (unsigned long long)Address);
    if (Length != 0) Line += Format(", length 0x%X", Length);
  } else {
    Line = std::string("SMBIOS ") + FORMS[Kind].Anchor;
    if (Entry) Line += Format(" %d.%d", Major, Minor);
    Line += Format(" @ 0x%016llX", (unsigned long long)Address);
    if (Entry) {
      Line += Format(", table @ 0x%016llX, length 0x%X", (unsigned long long)TableAddress, Length);
    }
  }
  if (!Saved()) return Line + ", not saved: " + Reason + "\r\n";
  if (Kind != MODEL_DEVICE_TREE) {
    const FORM &Form = FORMS[Kind];
    // Judged on the entry point as published, not on the bytes that File changes.
    Line += ChecksumText("checksum", EntryPoint.data(), EntryPoint.size(), Form.ChecksumOffset);
    if (Kind == MODEL_SMBIOS_32) {
      // From 0x10 over the entry point's own bytes, at most to 0x1F.
      size_t End = EntryPoint.size() < 0x1F ? EntryPoint.size() : 0x1F;
      // Offset 5 from 0x10 is byte 0x15. An entry point of 0x1E bytes gives a length of 0x0E here,
      // one of 0x1F gives 0x0F.
      Line += ChecksumText("intermediate checksum", EntryPoint.data() + 0x10, End - 0x10, 5);
    }
  }
  return Line + (Saving ? std::string(": ") + FileName() : std::string()) + "\r\n";
}

std::vector<MODEL_PUBLISHED> PublishedTables(const MEMORY_MODEL &Memory,
                                             const std::vector<EFI_CONFIGURATION_TABLE> &Entries) {
  const size_t Guids[] = {FUZZ_SMBIOS, FUZZ_SMBIOS3, FUZZ_DEVICE_TREE};
  std::vector<MODEL_PUBLISHED> Published;
  for (UINT8 Kind = 0; Kind < MODEL_PUBLISHED_KINDS; Kind++) {
    MODEL_PUBLISHED Table;
    Table.Kind = (MODEL_PUBLISHED_KIND)Kind;
    Table.Address = FirstEntry(Entries, Guids[Kind]);
    Table.Present = Table.Address != 0;
    if (Table.Present && Kind == MODEL_DEVICE_TREE) {
      ReadDeviceTree(Memory, Table);
    } else if (Table.Present) {
      ReadSmbios(Memory, Table);
    }
    // Absent kinds are added too, so that a record's index equals its kind.
    Published.push_back(Table);
  }
  return Published;
}

bool FindSmbiosStructure(const std::vector<UINT8> &Table, UINT8 Type, SMBIOS_STRUCTURE &Found,
                         size_t *End) {
  size_t Length = Table.size();
  for (size_t Offset = 0; Length - Offset >= 4;) {
    size_t Formatted = Table[Offset + 1];
    if (Formatted < 4 || Length - Offset < Formatted) return false;
    // One past the table means no end was found; a structure of 4 bytes at offset 0 with zeros at
    // 4 and 5 ends at 6.
    size_t Ends = Length + 1;
    for (size_t At = Offset + Formatted; At + 1 < Length; At++) {
      if (Table[At] == 0 && Table[At + 1] == 0) {
        Ends = At + 2;
        break;
      }
    }
    // A match counts even without its closing zeros, so a caller that needs a whole structure must
    // compare End with the table's size.
    if (Table[Offset] == Type) {
      Found = {Offset, Formatted};
      if (End != nullptr) *End = Ends;
      return true;
    }
    // Tested after the type, so that the end-of-table structure can itself be found.
    if (Table[Offset] == END_OF_TABLE || Ends > Length) return false;
    Offset = Ends;
  }
  return false;
}

bool SmbiosString(const std::vector<UINT8> &Table, const SMBIOS_STRUCTURE &Structure, UINT8 Number,
                  std::string &String) {
  size_t At = Structure.Offset + Structure.Formatted;
  // Number 0 means no string. The loop returns once Index reaches Number, so Index does not wrap
  // even at 255.
  for (UINT8 Index = 1; Number != 0 && Index <= Number; Index++) {
    size_t End = At;
    while (End < Table.size() && Table[End] != 0) End++;
    // For the strings "AB" and "C", number 2 gives "C", and number 3 meets the closing zero at
    // once and fails here.
    if (End == Table.size() || End == At) return false;
    if (Index == Number) {
      String.assign(Table.begin() + At, Table.begin() + End);
      return true;
    }
    At = End + 1;
  }
  return false;
}
