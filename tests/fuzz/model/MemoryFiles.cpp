// memmap.txt and memattr.txt: each descriptor in the line Linux 6.1
// (Debian 12's kernel) prints with efi=debug, as docs/memory-map-and-boot.md
// spells it out and the host tests hold it as that kernel printed it.
#include "tests/fuzz/model/ConfigurationGuids.h"
#include "tests/fuzz/model/State.h"
#include <cstring>

#include "tests/fuzz/model/Text.h"

namespace {

// Counted from 0, so an entry put in before this one in KNOWN_GUIDS means changing the number too.
constexpr size_t MEMORY_ATTRIBUTES = 5;  // in KNOWN_GUIDS
constexpr UINT64 HEADER_BYTES = 16;
constexpr UINT64 SHORTEST_DESCRIPTOR = 40;
// The kernel forms the bracketed part in 64 bytes, its zero among them.
constexpr size_t BRACKET_LIMIT = 63;
constexpr const char *FORM =
    "; each line as Linux 6.1 (Debian 12's kernel) prints it with efi=debug, columns RUN HP MR CC "
    "SP NV XP RP WP RO UCE WB WT WC UC\n";
// Indexed by a descriptor's Type, so the order must stay that of the UEFI memory types, from 0 to
// 14. A type past the end prints as its number.
constexpr const char *KERNEL_TYPES[] = {
    "Reserved",     "Loader Code",  "Loader Data", "Boot Code", "Boot Data",
    "Runtime Code", "Runtime Data", "Conventional", "Unusable", "ACPI Reclaim",
    "ACPI Mem NVS", "MMIO",         "MMIO Port",   "PAL Code",  "Persistent"};
// The columns in the kernel's order, each with its attribute bit.
constexpr struct {
  const char *Name;
  unsigned Bit;
} COLUMNS[] = {{"RUN", 63}, {"HP", 20}, {"MR", 16}, {"CC", 19}, {"SP", 18},
               {"NV", 15},  {"XP", 14}, {"RP", 13}, {"WP", 12}, {"RO", 17},
               {"UCE", 4},  {"WB", 3},  {"WT", 2},  {"WC", 1},  {"UC", 0}};

std::string KernelLine(size_t Index, const EFI_MEMORY_DESCRIPTOR &Descriptor) {
  std::string Bracket =
      Descriptor.Type < sizeof(KERNEL_TYPES) / sizeof(KERNEL_TYPES[0])
          ? Format("[%-12s", KERNEL_TYPES[Descriptor.Type])
          : Format("[type=%u", Descriptor.Type);
  // Shown gathers the bits that have a column. One set bit outside them makes the line give the
  // raw attribute in hex instead of the columns, so that the bit is not lost.
  UINT64 Shown = 0;
  for (const auto &Column : COLUMNS) Shown |= 1ULL << Column.Bit;
  if ((Descriptor.Attribute & ~Shown) != 0) {
    Bracket += Format("|attr=0x%016llx]", (unsigned long long)Descriptor.Attribute);
  } else {
    for (const auto &Column : COLUMNS) {
      bool Set = (Descriptor.Attribute >> Column.Bit & 1) != 0;
      // A clear bit leaves blanks as wide as its name, which keeps the columns in line.
      Bracket += "|" + (Set ? std::string(Column.Name) : std::string(strlen(Column.Name), ' '));
    }
    Bracket += "]";
  }
  // A named type takes 13 characters, the columns 47 and the closing bracket 1, so 61 fit. A type
  // of ten digits, such as 4294967295, starts with 16 and comes to 64, so its closing bracket is
  // cut off.
  if (Bracket.size() > BRACKET_LIMIT) Bracket.resize(BRACKET_LIMIT);
  // 256 pages give 0x100000 bytes, shown as 1MB; smaller regions show 0MB, as the shift rounds
  // down. With no pages the range ends one byte before its start.
  UINT64 Size = Descriptor.NumberOfPages << 12;  // wraps, as the kernel's does
  return Format("mem%02zu: ", Index) + Bracket +
         Format(" range=[0x%016llx-0x%016llx] (%lluMB)\n",
                (unsigned long long)Descriptor.PhysicalStart,
                (unsigned long long)(Descriptor.PhysicalStart + Size - 1),
                (unsigned long long)(Size >> 20));
}

std::vector<UINT8> Bytes(const std::string &Text) { return {Text.begin(), Text.end()}; }

}  // namespace

// Describes the memory map first and the memory attributes table second. The two console texts,
// Saving and NotSaving, and the lines for firmware.txt grow side by side, and a file is added only
// for a part that could be read.
STATE_PART MemoryPart(const FuzzFirmware &World, const MEMORY_MODEL &Memory,
                      const MAP_OUTCOME &Map) {
  STATE_PART Part;
  // A map of no descriptors gives none as much as no map does.
  if (Map.State == MAP_KEPT && !Map.Regions.empty()) {
    std::string Shape = Format("%zu descriptors of %zu bytes, version %u", Map.Regions.size(),
                               (size_t)Map.DescriptorSize, Map.DescriptorVersion);
    Part.Saving = "Memory map, " + Shape + ": memmap.txt\r\n";
    Part.NotSaving = "Memory map, " + Shape + "\r\n";
    Part.FirmwareLines = "Memory map: " + Shape + "\n";
    std::string Text = "Memory map: " + Shape + FORM;
    for (size_t Index = 0; Index < Map.Regions.size(); Index++) {
      Text += KernelLine(Index, Map.Regions[Index]);
    }
    Part.Files.push_back({"memmap.txt", Bytes(Text)});
  } else {
    Part.Saving = Part.NotSaving = "Memory map, not saved: the firmware gives none\r\n";
    Part.FirmwareLines = "Memory map: none\n";
  }

  const EFI_CONFIGURATION_TABLE *Entry = nullptr;
  for (const EFI_CONFIGURATION_TABLE &Each : World.Entries) {
    // A later entry with the same GUID is not looked at, even when the first has a null address.
    if (Entry == nullptr && KnownGuid(Each.VendorGuid) == MEMORY_ATTRIBUTES) Entry = &Each;
  }
  UINT64 Address = Entry == nullptr ? 0 : (UINTN)Entry->VendorTable;
  std::string Line = "Memory attributes table", Fact = "none", Reason;
  // As with SMBIOS: the first entry of its GUID, which must name an address.
  if (Address == 0) {
    Reason = "the firmware publishes none";
  } else {
    Line += Format(" @ 0x%016llX", (unsigned long long)Address);
    Fact = "unreadable";
    if (!Memory.Readable(Address, HEADER_BYTES)) Reason = "header unreadable";
  }
  // From here an empty Reason means that nothing has stood in the way so far. Fact stays
  // "unreadable" until the whole table has passed its checks.
  if (Reason.empty()) {
    std::vector<UINT8> Header = Memory.Read(Address, HEADER_BYTES);
    UINT32 Version = Le32(Header, 0), Count = Le32(Header, 4), Size = Le32(Header, 8);
    UINT32 Flags = Le32(Header, 12);
    std::string Facts = Format("version %u, %u descriptors of %u bytes", Version, Count, Size);
    // Added before the length is checked, so a table that is not saved still shows what its header
    // says.
    Line += ", " + Facts;
    // Two 32-bit fields and the header stay within 64 bits.
    UINT64 Length = HEADER_BYTES + (UINT64)Count * Size;
    // A descriptor of at least 40 bytes holds the whole structure copied below. The test applies
    // even when Count is 0.
    if (Size < SHORTEST_DESCRIPTOR) {
      Reason = "descriptors too short";
    } else if (!Memory.Readable(Address, Length)) {
      Reason = "runs into unreadable memory";
    } else {
      Fact = Facts;
      std::string Text =
          "Memory attributes table: " + Facts + Format(", flags 0x%X", Flags) + FORM;
      std::vector<UINT8> Table = Memory.Read(Address, Length);
      // Where the world does not back the bytes, Read returns fewer than Length, so Table must not
      // be indexed once Unknowable is set.
      for (UINT32 Index = 0; Index < Count && !Memory.Unknowable; Index++) {
        EFI_MEMORY_DESCRIPTOR Descriptor;
        // The step is the table's own Size, not the structure's: with 48-byte descriptors, index 2
        // starts at 16 + 2 * 48 = 112. Copying avoids any need for alignment.
        std::memcpy(&Descriptor, Table.data() + HEADER_BYTES + (size_t)Index * Size,
                    sizeof(Descriptor));
        Text += KernelLine(Index, Descriptor);
      }
      Part.Files.push_back({"memattr.txt", Bytes(Text)});
    }
  }
  if (Reason.empty()) {
    Part.Saving += Line + ": memattr.txt\r\n";
    Part.NotSaving += Line + "\r\n";
  } else {
    Part.Saving += Line + ", not saved: " + Reason + "\r\n";
    Part.NotSaving += Line + ", not saved: " + Reason + "\r\n";
  }
  Part.FirmwareLines += "Memory attributes table: " + Fact + "\n";
  return Part;
}
