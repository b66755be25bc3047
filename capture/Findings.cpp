#include "capture/Findings.h"

#include "acpi/Acpi.h"
#include "acpi/AcpiTables.h"
#include "capture/FindingText.h"
#include "firmware/Architecture.h"
#include "firmware/Globals.h"
#include "firmware/Guid.h"
#include "firmware/Memory.h"
#include "firmware/MemoryMap.h"
#include "firmware/Print.h"

namespace {

// A register's place as the FADT gives it from ACPI 2.0 on.
struct [[gnu::packed]] ACPI_GENERIC_ADDRESS {
  UINT8 AddressSpaceId;
  UINT8 RegisterBitWidth;
  UINT8 RegisterBitOffset;
  UINT8 AccessSize;
  ACPI_UINT64 Address;
};
static_assert(OFFSET_OF(ACPI_GENERIC_ADDRESS, Address) == 4 && sizeof(ACPI_GENERIC_ADDRESS) == 12);

// PM1a_EVT_BLK, PM1b_EVT_BLK, PM1a_CNT_BLK, PM1b_CNT_BLK, PM2_CNT_BLK,
// PM_TMR_BLK, GPE0_BLK and GPE1_BLK: 32-bit addresses from offset 56, and
// again as generic addresses right behind X_DSDT, in the same order.
constexpr UINTN FADT_BLOCKS = 8;
constexpr UINTN FADT_BLOCK_OFFSET = 56;
static_assert(FADT_BLOCK_OFFSET + FADT_BLOCKS * sizeof(UINT32) <= OFFSET_OF(ACPI_FADT, XFirmwareCtrl));

// The FADT as long as ACPI 6 has it, with every field a revision added.
struct [[gnu::packed]] ACPI_FADT_6 {
  ACPI_FADT Start;
  ACPI_GENERIC_ADDRESS XBlocks[FADT_BLOCKS];
  ACPI_GENERIC_ADDRESS SleepControl;
  ACPI_GENERIC_ADDRESS SleepStatus;
  ACPI_UINT64 HypervisorVendor;
};
static_assert(OFFSET_OF(ACPI_FADT_6, XBlocks) == 148 && OFFSET_OF(ACPI_FADT_6, SleepControl) == 244);
static_assert(OFFSET_OF(ACPI_FADT_6, HypervisorVendor) == 268 && sizeof(ACPI_FADT_6) == 276);

// ACPI 1.0's FADT ends before RESET_REG, those of revisions 3 and 4 before
// SLEEP_CONTROL_REG, revision 5's before the hypervisor's identity.
constexpr UINT32 FADT_1_LENGTH = 116;

UINT32 FadtMinimum(UINT8 Revision) {
  return Revision < 3   ? FADT_1_LENGTH
         : Revision < 5 ? OFFSET_OF(ACPI_FADT_6, SleepControl)
         : Revision < 6 ? OFFSET_OF(ACPI_FADT_6, HypervisorVendor)
                        : sizeof(ACPI_FADT_6);
}

// The FADT's fields that name the DSDT and the FACS, 32 and 64 bits wide.
struct FADT_LINK {
  UINT8 Offset;
  UINT8 XOffset;
};
constexpr FADT_LINK DSDT_LINK = {OFFSET_OF(ACPI_FADT, Dsdt), OFFSET_OF(ACPI_FADT, XDsdt)};
constexpr FADT_LINK FACS_LINK = {OFFSET_OF(ACPI_FADT, FirmwareCtrl), OFFSET_OF(ACPI_FADT, XFirmwareCtrl)};

constexpr UINT32 FACS_ALIGNMENT = 64;
constexpr UINT8 RSDP_V1_REVISION = 0;

// The memory an OS may take for its own once it runs, and the memory ACPI
// tables are to lie in.
constexpr UINT32 REUSABLE_TYPES = 1u << EfiLoaderCode | 1u << EfiLoaderData |
                                  1u << EfiBootServicesCode | 1u << EfiBootServicesData |
                                  1u << EfiConventionalMemory;
constexpr UINT32 TABLE_TYPES =
    1u << EfiReservedMemoryType | 1u << EfiACPIReclaimMemory | 1u << EfiACPIMemoryNVS;
// Memory of these types is RAM; where the memory rule refuses it, its
// attributes say why.
constexpr UINT32 RAM_TYPES = REUSABLE_TYPES | TABLE_TYPES | 1u << EfiRuntimeServicesCode |
                             1u << EfiRuntimeServicesData | 1u << EfiPersistentMemory;

const CAPTURED_TABLE *FindTable(const TABLE_LIST &List, UINT64 Address) {
  for (UINTN Index = 0; Index < List.Count; Index++) {
    if (List.Tables[Index].Address == Address) return &List.Tables[Index];
  }
  return nullptr;
}

// The signature in the table's header as it lies in memory; 0 when the
// header cannot be read.
UINT32 RawSignature(const CAPTURED_TABLE *Table) {
  if (Table == nullptr || Table->Problem == TABLE_HEADER_UNREADABLE) return 0;
  const VOID *Bytes = ReadablePointer(Table->Address, SIGNATURE_LENGTH);
  return Bytes == nullptr ? 0 : ReadUnaligned32(Bytes);
}

bool IsFadt(const CAPTURED_TABLE &Table) {
  return Table.Kind == TABLE_LISTED && Table.Bytes != nullptr &&
         ReadUnaligned32(Table.Bytes) == ACPI_FADT_SIGNATURE;
}

// The field of a saved table, 0 where its Length does not hold it.
UINT64 Field(const CAPTURED_TABLE &Table, UINTN Offset, UINTN Size) {
  if (Table.Length < Offset + Size) return 0;
  const UINT8 *Bytes = Table.Bytes + Offset;
  return Size == sizeof(UINT32) ? ReadUnaligned32(Bytes) : ReadUnaligned64(Bytes);
}

// Whether a FADT among the tables names Address in either field of Link.
bool NamedByFadt(const TABLE_LIST &List, UINT64 Address, FADT_LINK Link) {
  bool Named = false;
  for (UINTN Index = 0; Index < List.Count; Index++) {
    const CAPTURED_TABLE &Table = List.Tables[Index];
    Named |= IsFadt(Table) && (Field(Table, Link.Offset, sizeof(UINT32)) == Address ||
                               Field(Table, Link.XOffset, sizeof(UINT64)) == Address);
  }
  return Named;
}

// The first configuration-table entry under Guid that points to Address,
// or with Address 0 the first of all: its pointer, or 0.
UINT64 AcpiEntry(const EFI_GUID &Guid, UINT64 Address = 0) {
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE &Entry = gST->ConfigurationTable[Index];
    UINT64 Pointer = (UINTN)Entry.VendorTable;
    if (MatchGuid(&Guid, &Entry.VendorGuid) == GUID_EQUAL && (Address == 0 || Pointer == Address)) {
      return Pointer;
    }
  }
  return 0;
}

// A table read as a root table with entries Width bytes wide; none when it
// is not saved.
struct ROOT {
  const UINT8 *Bytes;
  UINT32 Count;
  UINT8 Width;
};

ROOT RootAt(const TABLE_LIST &List, UINT64 Address, UINT8 Width) {
  const CAPTURED_TABLE *Table = FindTable(List, Address);
  if (Table == nullptr || Table->Bytes == nullptr || Table->Length < sizeof(ACPI_DESCRIPTION_HEADER)) {
    return {nullptr, 0, Width};
  }
  return {Table->Bytes, (UINT32)((Table->Length - sizeof(ACPI_DESCRIPTION_HEADER)) / Width), Width};
}

UINT64 Entry(const ROOT &Root, UINT32 Index) {
  const UINT8 *At = Root.Bytes + sizeof(ACPI_DESCRIPTION_HEADER) + (UINTN)Index * Root.Width;
  return Root.Width == sizeof(UINT32) ? ReadUnaligned32(At) : ReadUnaligned64(At);
}

// Whether entry Index of Root is one the finding of Kind means; for those
// that compare two root tables, one where Other's differs, widened.
bool EntryMeant(const TABLE_LIST &List, FINDING Kind, const ROOT &Root, const ROOT &Other,
                UINT32 Index) {
  if (Kind < FINDING_ROOT_LENGTH || Kind == FINDING_ROOT_DIFFERS) {
    return Index >= Root.Count || Index >= Other.Count || Entry(Root, Index) != Entry(Other, Index);
  }
  UINT64 Address = Entry(Root, Index);
  if (Kind == FINDING_ROOT_ZERO || Address == 0) return Kind == FINDING_ROOT_ZERO && Address == 0;
  const CAPTURED_TABLE *Table = FindTable(List, Address);
  bool Twice = false;
  for (UINT32 Earlier = 0; Earlier < Index; Earlier++) Twice |= Entry(Root, Earlier) == Address;
  if (Kind == FINDING_ROOT_TWICE) return Twice;
  if (Kind == FINDING_ROOT_UNREADABLE) return Table == nullptr || Table->Bytes == nullptr;
  bool Dsdt = Kind == FINDING_ROOT_DSDT;
  return NamedByFadt(List, Address, Dsdt ? DSDT_LINK : FACS_LINK) ||
         RawSignature(Table) == (Dsdt ? ACPI_DSDT_SIGNATURE : ACPI_FACS_SIGNATURE);
}

// The finding of Kind about Root's entries, against Other's where it
// compares them, naming every entry it means.
VOID EntryFinding(FINDINGS &Findings, FINDING Kind, const ROOT &Root, const ROOT &Other = {},
                  UINT64 First = 0, UINT64 Second = 0) {
  UINT32 Count = Root.Count > Other.Count ? Root.Count : Other.Count;
  UINT32 Meant = 0;
  for (UINT32 Index = 0; Index < Count; Index++) {
    Meant += EntryMeant(Findings.List, Kind, Root, Other, Index);
  }
  if (Meant == 0 || !BeginFinding(Findings, Kind, First, Second)) return;
  OUTPUT_BUFFER &Output = *Findings.Output;
  PutText(Output, Meant == 1 ? ", at entry " : ", at entries ");
  const char *Separator = "";
  for (UINT32 Index = 0; Index < Count; Index++) {
    if (!EntryMeant(Findings.List, Kind, Root, Other, Index)) continue;
    PutText(Output, Separator);
    PutNumber(Output, Index, NumberForm(1, 10));
    Separator = ", ";
  }
  EndFinding(Findings, Kind);
}

// Bytes that print as they are, or NULs padding them out; blanks may pad
// too.
bool Printable(const UINT8 *Bytes, UINTN Length) {
  bool Padding = false;
  for (UINTN Index = 0; Index < Length; Index++) {
    UINT8 Byte = Bytes[Index];
    Padding |= Byte == 0;
    if (Byte != 0 && (Byte < 0x20 || Byte > 0x7E || (Padding && Byte != ' '))) return false;
  }
  return true;
}

VOID Checksum(FINDINGS &Findings, FINDING Kind, UINTN Length, UINTN Offset) {
  const UINT8 *Bytes = Findings.Table->Bytes;
  UINT8 Expected = AcpiChecksum(Bytes, Length, Offset);
  if (Bytes[Offset] != Expected) AddFinding(Findings, Kind, Bytes[Offset], Expected);
}

// Descriptor Index of the map, and where its region ends: 0 when it holds
// nothing, its size wrapping around.
UINT64 RegionOf(UINTN Index, EFI_MEMORY_DESCRIPTOR &Region) {
  GetMemoryMapDescriptor(Index, Region);
  UINT64 End = Region.PhysicalStart + Region.NumberOfPages * EFI_PAGE_SIZE;
  return Region.NumberOfPages <= ~0ULL / EFI_PAGE_SIZE && End > Region.PhysicalStart ? End : 0;
}

// Whether regions of Type, in whatever order the map lists them, hold every
// byte from Address to Last.
bool Covered(UINT32 Type, UINT64 Address, UINT64 Last, UINTN Regions) {
  while (Address <= Last) {
    UINT64 Reached = Address;
    for (UINTN Index = 0; Index < Regions; Index++) {
      EFI_MEMORY_DESCRIPTOR Region;
      UINT64 End = RegionOf(Index, Region);
      if (Region.Type == Type && Region.PhysicalStart <= Reached && Reached < End) Reached = End;
    }
    if (Reached == Address) return false;
    Address = Reached;
  }
  return true;
}

// What the memory map says of the Length bytes at Address, which were Read
// or which the memory rule kept from being read: the finding, with the
// memory type it names in *Type; FINDING_NONE when nothing is wrong.
FINDING Placement(UINT64 Address, UINT64 Length, bool Read, bool Facs, UINT64 *Type) {
  UINT64 Last = Address + Length - 1;
  if (Last < Address) return FINDING_MEMORY_UNMAPPED;
  if (PhysicalPointer(Last) == nullptr) return FINDING_MEMORY_UNREACHABLE;
  UINTN Regions = MemoryMapShape().Count;
  if (Regions == 0) return FINDING_NONE;
  UINT32 Lowest = ~0u;
  UINT32 Highest = 0;
  UINT64 Attributes = 0;
  UINT64 WriteBack = EFI_MEMORY_WB;
  for (UINTN Index = 0; Index < Regions; Index++) {
    EFI_MEMORY_DESCRIPTOR Region;
    UINT64 End = RegionOf(Index, Region);
    if (End <= Address || Region.PhysicalStart > Last) continue;
    if (Region.Type < Lowest) Lowest = Region.Type;
    if (Region.Type > Highest) Highest = Region.Type;
    Attributes |= Region.Attribute;
    WriteBack &= Region.Attribute;
  }
  if (Lowest > Highest) return FINDING_MEMORY_UNMAPPED;
  if (Lowest != Highest || !Covered(Lowest, Address, Last, Regions)) return FINDING_MEMORY_STRADDLES;
  *Type = Lowest;
  UINT32 Bit = Lowest < 32 ? 1u << Lowest : 0;
  if (!Read) {
    if ((Attributes & EFI_MEMORY_RP) != 0) *Type = MEMORY_READ_PROTECTED;
    else if ((RAM_TYPES & Bit) != 0 && NEEDS_WRITE_BACK && WriteBack == 0) *Type = MEMORY_NOT_WRITE_BACK;
    return FINDING_MEMORY_UNREADABLE;
  }
  return (REUSABLE_TYPES & Bit) != 0          ? FINDING_MEMORY_REUSABLE
         : (TABLE_TYPES & Bit) == 0           ? FINDING_MEMORY_TYPE
         : Facs && Lowest != EfiACPIMemoryNVS ? FINDING_MEMORY_FACS
                                              : FINDING_NONE;
}

// The bytes the memory rule was asked about for a table it kept from being
// read: its header, or once that was read, all its Length.
UINT64 AskedLength(const CAPTURED_TABLE &Table) {
  if (Table.Problem == TABLE_BODY_UNREADABLE) return Table.Length;
  if (Table.Kind == TABLE_FACS) return ACPI_FACS_HEADER_SIZE;
  if (Table.Kind != TABLE_RSDP) return sizeof(ACPI_DESCRIPTION_HEADER);
  const auto *Rsdp = static_cast<const ACPI_RSDP_V1 *>(ReadablePointer(Table.Address, sizeof(ACPI_RSDP_V1)));
  return Rsdp != nullptr && HasXsdt(Rsdp) ? sizeof(ACPI_RSDP) : sizeof(ACPI_RSDP_V1);
}

// Where the table lies; a root pointer's place is the configuration
// table's to say, unless it cannot be read.
VOID MemoryFinding(FINDINGS &Findings, const CAPTURED_TABLE &Table, bool Facs) {
  bool Read = Table.Bytes != nullptr;
  if (Read ? Table.Kind == TABLE_RSDP : Table.Problem == TABLE_SHORTER_THAN_HEADER) return;
  UINT64 Length = Read ? Table.Length : AskedLength(Table);
  UINT64 Type = 0;
  FINDING Kind = Placement(Table.Address, Length, Read, Facs, &Type);
  if (Kind == FINDING_NONE ||
      !BeginFinding(Findings, Kind, Kind >= FINDING_MEMORY_UNMAPPED ? Length : Type, Type)) {
    return;
  }
  if (!Read) PutText(*Findings.Output, "; not read");
  EndFinding(Findings, Kind);
}

// The ACPI 2.0 entry's root table at Address against the one of the same
// kind the ACPI 1.0 entry's root pointer names at OldAddress, when both are
// there, apart, and saved.
VOID CopyFinding(FINDINGS &Findings, FINDING Kind, UINT64 Address, UINT64 OldAddress, UINT8 Width) {
  ROOT New = RootAt(Findings.List, Address, Width);
  ROOT Old = RootAt(Findings.List, OldAddress, Width);
  if (Address != OldAddress && New.Bytes != nullptr && Old.Bytes != nullptr) {
    EntryFinding(Findings, Kind, New, Old, Address, OldAddress);
  }
}

VOID RsdpFindings(FINDINGS &Findings, const CAPTURED_TABLE &Table) {
  const auto *Rsdp = reinterpret_cast<const ACPI_RSDP *>(Table.Bytes);
  bool Extended = HasXsdt(&Rsdp->V1);
  Checksum(Findings, FINDING_CHECKSUM, sizeof(ACPI_RSDP_V1), OFFSET_OF(ACPI_RSDP_V1, Checksum));
  if (Extended) {
    Checksum(Findings, FINDING_RSDP_EXTENDED_CHECKSUM, Table.Length, OFFSET_OF(ACPI_RSDP, ExtendedChecksum));
  }
  if (!Printable(Rsdp->V1.OemId, sizeof(Rsdp->V1.OemId))) AddFinding(Findings, FINDING_OEM_ID);
  if (Rsdp->V1.Revision == RSDP_V1_REVISION && AcpiEntry(EFI_ACPI_20_TABLE_GUID, Table.Address) != 0) {
    AddFinding(Findings, FINDING_RSDP_REVISION);
  }
  if (!Extended) return;
  if (Table.StatedLength != sizeof(ACPI_RSDP)) {
    AddFinding(Findings, FINDING_RSDP_LENGTH, Rsdp->V1.Revision, Table.StatedLength);
  }
  if (Rsdp->XsdtAddress == 0) AddFinding(Findings, FINDING_RSDP_NO_XSDT, Rsdp->V1.Revision);
  // The first ACPI 2.0 entry's against the first ACPI 1.0 entry's.
  const CAPTURED_TABLE *Old = FindTable(Findings.List, AcpiEntry(ACPI_TABLE_GUID));
  if (Table.Address != AcpiEntry(EFI_ACPI_20_TABLE_GUID) || Old == nullptr || Old->Bytes == nullptr) {
    return;
  }
  const auto *OldRsdp = reinterpret_cast<const ACPI_RSDP *>(Old->Bytes);
  CopyFinding(Findings, FINDING_RSDP_RSDTS, Rsdp->V1.RsdtAddress, OldRsdp->V1.RsdtAddress, sizeof(UINT32));
  if (HasXsdt(&OldRsdp->V1)) {
    CopyFinding(Findings, FINDING_RSDP_XSDTS, Rsdp->XsdtAddress, OldRsdp->XsdtAddress,
                ACPI_XSDT_ENTRY_SIZE);
  }
}

// Whether the root pointer names the XSDT at Xsdt and an RSDT beside it.
const ACPI_RSDP *NamesBoth(const CAPTURED_TABLE &Table, UINT64 Xsdt) {
  const auto *Rsdp = reinterpret_cast<const ACPI_RSDP *>(Table.Bytes);
  return Table.Kind == TABLE_RSDP && Rsdp != nullptr && HasXsdt(&Rsdp->V1) && Rsdp->XsdtAddress == Xsdt &&
                 Rsdp->V1.RsdtAddress != 0
             ? Rsdp
             : nullptr;
}

VOID RootFindings(FINDINGS &Findings, const CAPTURED_TABLE &Table) {
  const TABLE_LIST &List = Findings.List;
  UINT8 Width = Table.Kind == TABLE_XSDT ? ACPI_XSDT_ENTRY_SIZE : sizeof(UINT32);
  if ((Table.Length - sizeof(ACPI_DESCRIPTION_HEADER)) % Width != 0) {
    AddFinding(Findings, FINDING_ROOT_LENGTH, Table.Length, Width);
  }
  ROOT Root = RootAt(List, Table.Address, Width);
  for (UINT8 Kind = FINDING_ROOT_ZERO; Kind <= FINDING_ROOT_FACS; Kind++) {
    EntryFinding(Findings, (FINDING)Kind, Root);
  }
  // The XSDT against the RSDT of each root pointer that names both, each
  // pair once.
  for (UINTN Index = 0; Index < List.Count && Table.Kind == TABLE_XSDT; Index++) {
    const ACPI_RSDP *Rsdp = NamesBoth(List.Tables[Index], Table.Address);
    if (Rsdp == nullptr) continue;
    bool Seen = false;
    for (UINTN Earlier = 0; Earlier < Index; Earlier++) {
      const ACPI_RSDP *Before = NamesBoth(List.Tables[Earlier], Table.Address);
      Seen |= Before != nullptr && Before->V1.RsdtAddress == Rsdp->V1.RsdtAddress;
    }
    ROOT Rsdt = RootAt(List, Rsdp->V1.RsdtAddress, sizeof(UINT32));
    if (!Seen && Rsdt.Bytes != nullptr) {
      EntryFinding(Findings, FINDING_ROOT_DIFFERS, Root, Rsdt, Rsdp->V1.RsdtAddress);
    }
  }
}

VOID FadtFindings(FINDINGS &Findings, const CAPTURED_TABLE &Table) {
  UINT8 Revision = Table.Bytes[OFFSET_OF(ACPI_DESCRIPTION_HEADER, Revision)];
  if (Table.Length < FadtMinimum(Revision)) {
    AddFinding(Findings, FINDING_FADT_LENGTH, Table.Length, FadtMinimum(Revision));
  }
  // Each address the FADT gives both 32 and 64 bits wide: the DSDT's, the
  // FACS's and the blocks'. Where both are set, they are one address.
  for (UINTN Pair = 0; Pair < 2 + FADT_BLOCKS; Pair++) {
    UINTN Block = Pair - 2;
    FADT_LINK Link = Pair == 0 ? DSDT_LINK : FACS_LINK;
    UINTN Offset = Pair < 2 ? Link.Offset : FADT_BLOCK_OFFSET + Block * sizeof(UINT32);
    UINTN XOffset = Pair < 2 ? Link.XOffset
                              : OFFSET_OF(ACPI_FADT_6, XBlocks) + Block * sizeof(ACPI_GENERIC_ADDRESS) +
                                    OFFSET_OF(ACPI_GENERIC_ADDRESS, Address);
    UINT64 Value = Field(Table, Offset, sizeof(UINT32));
    UINT64 XValue = Field(Table, XOffset, sizeof(UINT64));
    if (Value != 0 && XValue != 0 && Value != XValue) {
      AddFinding(Findings, (FINDING)(FINDING_FADT_DSDT + Pair), Value, XValue);
    }
  }
}

VOID TableFindings(FINDINGS &Findings, const CAPTURED_TABLE &Table) {
  Findings.Table = &Table;
  bool Facs = Table.Kind == TABLE_FACS || NamedByFadt(Findings.List, Table.Address, FACS_LINK);
  MemoryFinding(Findings, Table, Facs);
  if (Facs && Table.Address % FACS_ALIGNMENT != 0) AddFinding(Findings, FINDING_FACS_ALIGNMENT);
  bool Short = Table.Problem == TABLE_SHORTER_THAN_HEADER;
  if (Facs && (Short || (Table.Bytes != nullptr && Table.Length < ACPI_FACS_HEADER_SIZE))) {
    AddFinding(Findings, FINDING_FACS_LENGTH, Table.Length);
  } else if (Short) {
    AddFinding(Findings, FINDING_TABLE_LENGTH, Table.Length);
  }
  const auto *Header = reinterpret_cast<const ACPI_DESCRIPTION_HEADER *>(Table.Bytes);
  if (Header == nullptr) return;
  if (Table.Kind == TABLE_RSDP) {
    RsdpFindings(Findings, Table);
    return;
  }
  if (Facs) {
    if (ReadUnaligned32(Header) != ACPI_FACS_SIGNATURE) AddFinding(Findings, FINDING_FACS_SIGNATURE);
    return;
  }
  Checksum(Findings, FINDING_CHECKSUM, Table.Length, OFFSET_OF(ACPI_DESCRIPTION_HEADER, Checksum));
  if (!Printable(Header->OemId, sizeof(Header->OemId))) AddFinding(Findings, FINDING_OEM_ID);
  for (UINT8 Byte : Header->Signature) {
    if ((Byte < 'A' || Byte > 'Z') && (Byte < '0' || Byte > '9') && Byte != '_' && Byte != '!') {
      AddFinding(Findings, FINDING_SIGNATURE);
      break;
    }
  }
  if (!Printable(Header->OemTableId, sizeof(Header->OemTableId))) {
    AddFinding(Findings, FINDING_OEM_TABLE_ID);
  }
  if (Table.Kind == TABLE_XSDT || Table.Kind == TABLE_RSDT) RootFindings(Findings, Table);
  if (IsFadt(Table)) FadtFindings(Findings, Table);
}

// Whether no root table lists a FADT, once every root pointer and root
// table could be read, and every entry's header.
bool NoFadt(const TABLE_LIST &List) {
  for (UINTN Index = 0; Index < List.Count; Index++) {
    const CAPTURED_TABLE &Table = List.Tables[Index];
    if (Table.Kind == TABLE_LISTED ? Table.Problem == TABLE_HEADER_UNREADABLE ||
                                         RawSignature(&Table) == ACPI_FADT_SIGNATURE
                                   : Table.Kind != TABLE_FACS && Table.Bytes == nullptr) {
      return false;
    }
  }
  return true;
}

}  // namespace

UINTN WorkOutFindings(const TABLE_LIST &List, OUTPUT_BUFFER *Output) {
  FINDINGS Findings = {List, Output, 0, nullptr};
  if (MemoryMapShape().Count == 0) AddFinding(Findings, FINDING_NO_MEMORY_MAP);
  for (UINTN Index = 0; Index < List.Count; Index++) TableFindings(Findings, List.Tables[Index]);
  Findings.Table = nullptr;
  if (NoFadt(List)) AddFinding(Findings, FINDING_NO_FADT);
  return Findings.Count;
}

VOID PrintFindingsLine(UINTN Count, bool Saving) {
  if (Count == 0) {
    Print(u"AcpiCapture: no findings\n");
    return;
  }
  Print(u"AcpiCapture: %d finding%s%s%s%s\n", (INT32)Count, Count == 1 ? u"" : u"s",
        Saving ? u" (" : u"", Saving ? FINDINGS_FILE_NAME : u"", Saving ? u")" : u"");
}
