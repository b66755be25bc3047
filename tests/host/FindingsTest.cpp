// What AcpiCapture finds wrong in the firmware's handoff: a case for each
// finding, each with the smallest tables that make it, and the clean
// handoff that makes none.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acpi/Acpi.h"
#include "tests/host/AcpiBuilder.h"
#include "tests/host/CaptureSupport.h"
#include "tests/host/FakeFirmware.h"
#include "tests/host/TestSupport.h"

namespace {

// Pages of its own, ending with the table; listed in the map by the fake
// firmware as ACPI reclaim memory unless Unlisted.
constexpr BlockPlace OWN = {.AtPageEnd = true};
// The fake's own map leaves this block out, so a case gives it a region of its choice or leaves it
// in none.
constexpr BlockPlace OWN_UNLISTED = {.AtPageEnd = true, .Unlisted = true};
// A PC's F segment, which is read though no region may describe it.
constexpr UINT64 F_SEGMENT = 0xE0000;

// A finding's line as findings.txt holds it, about the table at Address.
std::string Line(const char *Name, const char *Table, UINT64 Address, const std::string &Words,
                 const char *Section) {
  // Only the fixed start goes through the buffer, at most 50 characters with the longest finding
  // name used here; Words may be of any length.
  char Start[96];
  snprintf(Start, sizeof(Start), "%s %s @ 0x%016llX: ", Name, Table, (unsigned long long)Address);
  return Start + Words + " (" + Section + ")\n";
}

std::string Line(const char *Name, const char *Table, const ExactBlock &Block, const std::string &Words,
                 const char *Section) {
  return Line(Name, Table, AddressOf(Block), Words, Section);
}

// Without leading zeros, as the findings print lengths and the values of FADT fields; addresses
// after an @ have 16 digits and come from At.
std::string Hex(unsigned long long Value) {
  char Text[24];
  snprintf(Text, sizeof(Text), "0x%llX", Value);
  return Text;
}

// A checksum byte, in two digits.
std::string Byte(UINT8 Value) {
  char Text[8];
  snprintf(Text, sizeof(Text), "0x%02X", Value);
  return Text;
}

// Writes the address as Line does after its @, for findings that name a second table within their
// words.
std::string At(const ExactBlock &Block) {
  char Text[24];
  snprintf(Text, sizeof(Text), "0x%016llX", (unsigned long long)AddressOf(Block));
  return Text;
}

// Sets byte 9 so that the table's bytes add up to 0 modulo 256: with a sum of 0x05 and a checksum
// of 0x10 it becomes 0x0B. The sum runs over the Length stored at offset 4, so call it after the
// last change, Length included, and with a Length no larger than the block.
void FixChecksum(ExactBlock &Table) {
  UINT32 Length;
  std::memcpy(&Length, Table.Data() + 4, sizeof(Length));
  Table.Data()[9] = (UINT8)(Table.Data()[9] - Sum(Table.Data(), Length));
}

// Both checksums of a root pointer of revision 2.
void FixRsdp(ExactBlock &Rsdp) {
  // This one goes first: byte 8 is among the 36 bytes summed next, while byte 32 is outside the
  // first 20 and cannot spoil this sum again.
  Rsdp.Data()[8] = (UINT8)(Rsdp.Data()[8] - Sum(Rsdp.Data(), 20));
  Rsdp.Data()[32] = (UINT8)(Rsdp.Data()[32] - Sum(Rsdp.Data(), 36));
}

// The cases below build their tables through it.
class FindingsTest : public CaptureTest {
 public:
  using CaptureTest::Firmware;
  using CaptureTest::Publish;

  // Holds the block until Blocks is cleared. Blocks stores pointers, so the reference returned
  // stays valid when later tables make the vector grow.
  ExactBlock &Keep(ExactBlock Block) {
    Blocks.push_back(std::make_unique<ExactBlock>(std::move(Block)));
    return *Blocks.back();
  }

  // Block in a region of Type of its own; it must be unlisted.
  ExactBlock &KeepIn(ExactBlock Block, UINT32 Type) {
    // If the block were also in the fake's default map, its pages would be described twice, by
    // regions that may differ in type.
    ExactBlock &Kept = Keep(std::move(Block));
    Firmware.ExtraRegions.push_back(RegionOf(Kept, Type));
    return Kept;
  }

  ExactBlock &Xsdt(const std::vector<unsigned long long> &Entries) {
    return Keep(MakeValidXsdt(Entries));
  }

  ExactBlock &Rsdt(const std::vector<UINT32> &Entries) { return Keep(MakeRsdt(Entries, OWN)); }

  // With the defaults it is a revision 2 pointer to an XSDT alone; cases about the RSDT pass 0 for
  // the XSDT and often a lower revision.
  ExactBlock &Rsdp(UINT64 XsdtAddress, UINT32 RsdtAddress = 0, UINT8 Revision = 2) {
    return Keep(MakeValidRsdp(
        {.Revision = Revision, .RsdtAddress = RsdtAddress, .XsdtAddress = XsdtAddress}, OWN));
  }

  // A FADT of revision 6 naming Dsdt in both its fields and Facs in its
  // 32-bit one, and the PM1a event block at 0x600 both ways.
  ExactBlock &Fadt(const ExactBlock &Dsdt, const ExactBlock &Facs) {
    // The 64-bit FACS field stays 0, which must not count as differing from the 32-bit one. The
    // other tables have to lie below 4 GiB for the 32-bit fields to hold their addresses.
    ExactBlock Table = MakeFullFadt(Address32(Dsdt), AddressOf(Dsdt), Address32(Facs), 0, OWN);
    Table.Data()[8] = 6;
    Store<UINT32>(Table, 56, 0x600);
    // The 64-bit block is a 12-byte address structure at offset 148, whose address proper starts 4
    // bytes in, at 152.
    Store<unsigned long long>(Table, 152, 0x600);
    FixChecksum(Table);
    return Keep(std::move(Table));
  }

  // 64 bytes ending with a page start on a 64-byte boundary; another Length may not, which the
  // alignment case makes use of.
  ExactBlock &Facs(UINT32 Length = 64, BlockPlace Place = OWN_UNLISTED) {
    return KeepIn(MakeFacs(Length, Place), EfiACPIMemoryNVS);
  }

  // The smallest handoff with nothing wrong: a root pointer of revision 2,
  // its XSDT listing the FADT and then Entries, a FADT naming a DSDT and a
  // FACS on its boundary in ACPI NVS memory.
  void Clean(const std::vector<unsigned long long> &Entries = {}) {
    // Built from the tables named up to those that name them, since each needs the addresses of
    // the ones below it. The FADT is entry 0 of the XSDT, so the first of Entries is entry 1 in
    // the findings.
    CleanDsdt = &Keep(MakeDsdt(36));
    CleanFacs = &Facs();
    CleanFadt = &Fadt(*CleanDsdt, *CleanFacs);
    std::vector<unsigned long long> Listed = {AddressOf(*CleanFadt)};
    Listed.insert(Listed.end(), Entries.begin(), Entries.end());
    CleanXsdt = &Xsdt(Listed);
    CleanRsdp = &Rsdp(AddressOf(*CleanXsdt));
    Publish({CleanRsdp});
  }

  // Runs the capture; findings.txt, or "" when it wrote none, after
  // checking that the summary line counts its lines.
  std::string Findings() {
    // A finding never makes the capture fail: it returns EFI_SUCCESS whatever the tables hold.
    EXPECT_EQ(Run(), EFI_SUCCESS);
    // The capture is expected in folder 1, which is why the volume has to be emptied between
    // cases.
    Names Saved = FilesIn(u"acpi\\1");
    std::string Text = Saved.count(u"findings.txt") != 0 ? AsText(File(u"findings.txt")) : "";
    int Lines = (int)std::count(Text.begin(), Text.end(), '\n');
    std::u16string Output = Firmware.Output();
    std::u16string Summary = FindingsLine(Lines);
    // Looking for the start of the next message right after the summary makes sure that the
    // summary is followed by another line of the capture and not by stray text.
    EXPECT_NE(Output.find(Summary + u"AcpiCapture: "), std::u16string::npos) << Narrow(Output);
    EXPECT_EQ(Saved.count(u"findings.txt"), Lines != 0 ? 1u : 0u);
    return Text;
  }

  std::vector<std::unique_ptr<ExactBlock>> Blocks;
  ExactBlock *CleanDsdt = nullptr, *CleanFacs = nullptr, *CleanFadt = nullptr,
             *CleanXsdt = nullptr, *CleanRsdp = nullptr;
};

// A handoff and the findings it must give. Arrange does both, as the expected lines contain
// addresses known only once the tables exist.
struct FINDING_CASE {
  const char *Name;
  // Makes the tables and the memory map; returns findings.txt as it must be.
  std::function<std::string(FindingsTest &)> Arrange;
  // For cases about addresses a 32-bit pointer cannot hold; with wide pointers they are skipped.
  bool OnlyWithNarrowPointers = false;
};

// The expected text is compared whole, so a case also proves that nothing else was found, and the
// order of its lines is the order in findings.txt. Each case has to publish its own root pointer,
// because the tables of the case before are gone.
const FINDING_CASE CASES[] = {
    {"a clean handoff", [](FindingsTest &T) {
       T.Clean();
       return std::string();
     }},
    // Firmware that gives no map: a map that could not be kept reads nothing.
    {"no memory map", [](FindingsTest &T) {
       T.Clean();
       T.Firmware.MemoryMapStatus = EFI_UNSUPPORTED;
       return std::string("no-memory-map: the memory map cannot be read, so no table's place is "
                          "checked (UEFI 2.10 7.2)\n");
     }},
    {"a table in memory the OS may reuse", [](FindingsTest &T) {
       // The memory is described and readable, so the table is still read: its signature appears,
       // and the XSDT gets no finding about an unreadable entry.
       ExactBlock &Ssdt = T.KeepIn(MakeTable("SSDT", 40, 0, OWN_UNLISTED), EfiBootServicesCode);
       T.Clean({AddressOf(Ssdt)});
       return Line("memory-reusable", "SSDT", Ssdt,
                   "in boot-services code memory, which the OS may reuse", "UEFI 2.10 7.2");
     }},
    {"a table in runtime-services data", [](FindingsTest &T) {
       ExactBlock &Ssdt = T.KeepIn(MakeTable("SSDT", 40, 0, OWN_UNLISTED), EfiRuntimeServicesData);
       T.Clean({AddressOf(Ssdt)});
       return Line("memory-type", "SSDT", Ssdt,
                   "in runtime-services data memory, not ACPI or reserved memory", "UEFI 2.10 2.3");
     }},
    {"a table in reserved memory", [](FindingsTest &T) {
       // Reserved memory is as good as ACPI memory for a table, so nothing is reported.
       ExactBlock &Ssdt = T.KeepIn(MakeTable("SSDT", 40, 0, OWN_UNLISTED), EfiReservedMemoryType);
       T.Clean({AddressOf(Ssdt)});
       return std::string();
     }},
    {"a FACS in ACPI reclaim memory", [](FindingsTest &T) {
       ExactBlock &Dsdt = T.Keep(MakeDsdt(36));
       // Placed with OWN, so the fake lists it as ACPI reclaim memory. That is right for other
       // tables but not for a FACS, and it is why the handoff is built by hand here: Clean would
       // put its FACS in NVS memory.
       ExactBlock &Facs = T.Keep(MakeFacs(64, OWN));
       ExactBlock &Rsdp = T.Rsdp(AddressOf(T.Xsdt({AddressOf(T.Fadt(Dsdt, Facs))})));
       T.Publish({&Rsdp});
       return Line("memory-facs", "FACS", Facs, "in ACPI reclaim memory, not ACPI NVS",
                   "UEFI 2.10 2.3");
     }},
    {"a table where no region is, in the F segment", [](FindingsTest &T) {
       // Read all the same because of where it lies, so the finding gives its signature and its
       // full 40 bytes, 0x28.
       ExactBlock &Ssdt = T.Keep(MakeTable("SSDT", 40, 0, {.At = F_SEGMENT, .Unlisted = true}));
       T.Clean({AddressOf(Ssdt)});
       return Line("memory-unmapped", "SSDT", Ssdt,
                   "its 0x28 bytes lie in no region of the memory map", "UEFI 2.10 7.2");
     }},
    {"a table where no region is, above the first MiB", [](FindingsTest &T) {
       ExactBlock &Ssdt = T.Keep(MakeTable("SSDT", 40, 0, OWN_UNLISTED));
       T.Clean({AddressOf(Ssdt)});
       return Line("root-entry-unreadable", "XSDT", *T.CleanXsdt,
                   "lists no readable table, at entry 1", "ACPI 6.5 5.2.8") +
              Line("memory-unmapped", "????", Ssdt,
                   "its 0x24 bytes lie in no region of the memory map; not read", "UEFI 2.10 7.2");
     }},
    {"a table across two regions, in the F segment", [](FindingsTest &T) {
       // 0xF0 bytes before a page ends and 0x10 after, a region each.
       ExactBlock &Ssdt =
           T.Keep(MakeTable("SSDT", 0x100, 0, {.At = F_SEGMENT + 0xF10, .Unlisted = true}));
       // The table runs from 0xE0F10 to 0xE1010. Both regions may hold tables, so the only thing
       // wrong is that it crosses from one to the other; being in the F segment, it is still read.
       T.Firmware.ExtraRegions.push_back(Region(EfiACPIReclaimMemory, F_SEGMENT, F_SEGMENT + 0x1000));
       T.Firmware.ExtraRegions.push_back(
           Region(EfiReservedMemoryType, F_SEGMENT + 0x1000, F_SEGMENT + 0x2000));
       T.Clean({AddressOf(Ssdt)});
       return Line("memory-straddles", "SSDT", Ssdt,
                   "its 0x100 bytes straddle regions of the memory map", "UEFI 2.10 7.2");
     }},
    {"a table across two regions", [](FindingsTest &T) {
       ExactBlock &Ssdt = T.Keep(MakeTable("SSDT", 0x1100, 0, OWN_UNLISTED));
       // The table is 0x1100 bytes long and ends with a page, so 0x100 bytes in is a page boundary
       // and the two regions meet there without overlapping. The header lies wholly in the first
       // one, which is why the finding can name the SSDT though the table is not read.
       UINT64 Middle = AddressOf(Ssdt) + 0x100;
       T.Firmware.ExtraRegions.push_back(Region(EfiACPIReclaimMemory, AddressOf(Ssdt), Middle));
       T.Firmware.ExtraRegions.push_back(Region(EfiACPIMemoryNVS, Middle, Middle + 0x1000));
       T.Clean({AddressOf(Ssdt)});
       return Line("root-entry-unreadable", "XSDT", *T.CleanXsdt,
                   "lists no readable table, at entry 1", "ACPI 6.5 5.2.8") +
              Line("memory-straddles", "SSDT", Ssdt,
                   "its 0x1100 bytes straddle regions of the memory map; not read", "UEFI 2.10 7.2");
     }},
    {"a table's Length running past its region", [](FindingsTest &T) {
       ExactBlock &Ssdt = T.Keep(MakeTable("SSDT", 40, 0, OWN));
       // The 40 bytes end with their page, so a Length of 41, 0x29, claims one byte beyond the
       // region. The checksum is left as it is: a table that is not read whole gets no finding
       // about it.
       Store<UINT32>(Ssdt, 4, 41);
       T.Clean({AddressOf(Ssdt)});
       return Line("root-entry-unreadable", "XSDT", *T.CleanXsdt,
                   "lists no readable table, at entry 1", "ACPI 6.5 5.2.8") +
              Line("memory-straddles", "SSDT", Ssdt,
                   "its 0x29 bytes straddle regions of the memory map; not read", "UEFI 2.10 7.2");
     }},
    {"a table in MMIO", [](FindingsTest &T) {
       ExactBlock &Ssdt = T.KeepIn(MakeTable("SSDT", 40, 0, OWN_UNLISTED), EfiMemoryMappedIO);
       T.Clean({AddressOf(Ssdt)});
       return Line("root-entry-unreadable", "XSDT", *T.CleanXsdt,
                   "lists no readable table, at entry 1", "ACPI 6.5 5.2.8") +
              Line("memory-unreadable", "????", Ssdt, "its 0x24 bytes lie in MMIO memory; not read",
                   "UEFI 2.10 7.2");
     }},
    {"a table in read-protected memory", [](FindingsTest &T) {
       ExactBlock &Ssdt = T.Keep(MakeTable("SSDT", 40, 0, OWN_UNLISTED));
       T.Firmware.ExtraRegions.push_back(RegionOf(Ssdt));
       // Its type would do for a table; the attribute alone keeps it from being read. It is added
       // to the region just listed, beside write-back.
       T.Firmware.ExtraRegions.back().Attribute |= EFI_MEMORY_RP;
       T.Clean({AddressOf(Ssdt)});
       return Line("root-entry-unreadable", "XSDT", *T.CleanXsdt,
                   "lists no readable table, at entry 1", "ACPI 6.5 5.2.8") +
              Line("memory-unreadable", "????", Ssdt,
                   "its 0x24 bytes lie in read-protected memory; not read", "UEFI 2.10 7.2");
     }},
    {"a table beyond a 32-bit pointer", [](FindingsTest &T) {
       ExactBlock &Ssdt = T.Keep(MakeTable("SSDT", 40, 0, OWN));
       // Sets bit 32 above the address of a real table: 0x7F000FD8 would become 0x17F000FD8. Cut
       // to 32 bits it would lead back to the good table, so the capture has to refuse the address
       // before making a pointer of it.
       UINT64 High = 0x100000000ULL | AddressOf(Ssdt);
       T.Clean({High});
       return Line("root-entry-unreadable", "XSDT", *T.CleanXsdt,
                   "lists no readable table, at entry 1", "ACPI 6.5 5.2.8") +
              Line("memory-unreachable", "????", High, "its 0x24 bytes lie beyond 4 GiB; not read",
                   "UEFI 2.10 2.3.2");
     }, true},
    {"a table's Length short of its header", [](FindingsTest &T) {
       // A Length of 20, 0x14, is less than the 36 bytes of the common header, so the table counts
       // as unreadable for the XSDT and gets a finding of its own.
       ExactBlock &Ssdt = T.Keep(MakeTable("SSDT", 20, 0, OWN));
       T.Clean({AddressOf(Ssdt)});
       return Line("root-entry-unreadable", "XSDT", *T.CleanXsdt,
                   "lists no readable table, at entry 1", "ACPI 6.5 5.2.8") +
              Line("table-length", "SSDT", Ssdt, "Length 0x14 is short of its header",
                   "ACPI 6.5 5.2.6");
     }},
    {"a table's checksum", [](FindingsTest &T) {
       T.Clean();
       UINT8 Right = T.CleanFadt->Data()[9];
       // One more in the checksum byte makes the sum 1, and taking that off again gives the byte
       // expected. The wrong checksum does not stop the capture from following the FADT to its
       // DSDT and FACS, so no other finding appears.
       T.CleanFadt->Data()[9] = (UINT8)(Right + 1);
       return Line("checksum", "FACP", *T.CleanFadt,
                   "checksum " + Byte((UINT8)(Right + 1)) + " wrong, " + Byte(Right) + " expected",
                   "ACPI 6.5 5.2.6");
     }},
    {"a signature with a byte other than capitals, digits and _", [](FindingsTest &T) {
       // The hyphen is the odd byte. The table is read like any other, and its signature is
       // printed as it stands.
       ExactBlock &Odd = T.Keep(MakeTable("OE-M", 40, 0, OWN));
       T.Clean({AddressOf(Odd)});
       return Line("signature", "OE-M", Odd,
                   "signature has a byte other than A-Z, 0-9, _ or !", "ACPI 6.5 5.2.6");
     }},
    {"signatures of capitals, digits, _ and !", [](FindingsTest &T) {
       ExactBlock &Asf = T.Keep(MakeTable("ASF!", 40, 0, OWN));
       ExactBlock &Other = T.Keep(MakeTable("O_M9", 40, 0, OWN));
       T.Clean({AddressOf(Asf), AddressOf(Other)});
       return std::string();
     }},
    {"OEM IDs that cannot be printed", [](FindingsTest &T) {
       T.Clean();
       // A byte below the blank; and a letter after the NULs that pad.
       T.CleanFadt->Data()[12] = 0x07;
       // The OEM table ID is the 8 bytes from offset 16, so these are its last two. Padding may
       // only be followed by more padding, and the X breaks that.
       T.CleanFadt->Data()[16 + 6] = 0;
       T.CleanFadt->Data()[16 + 7] = 'X';
       // Without this the changed bytes would add a checksum finding to the two wanted.
       FixChecksum(*T.CleanFadt);
       return Line("oem-id", "FACP", *T.CleanFadt, "OEM ID has bytes that cannot be printed",
                   "ACPI 6.5 5.2.6") +
              Line("oem-table-id", "FACP", *T.CleanFadt,
                   "OEM table ID has bytes that cannot be printed", "ACPI 6.5 5.2.6");
     }},
    {"OEM IDs padded with NULs and blanks", [](FindingsTest &T) {
       T.Clean();
       // A blank between NULs still counts as padding, and the next line shows that an ID of
       // nothing but NULs passes as well.
       std::memcpy(T.CleanFadt->Data() + 10, "AB\0\0 \0", 6);
       std::memcpy(T.CleanFadt->Data() + 16, "\0\0\0\0\0\0\0\0", 8);
       FixChecksum(*T.CleanFadt);
       // In the root pointer the OEM ID starts at offset 9, right after the checksum at 8, and not
       // at 10 as in the other tables.
       std::memcpy(T.CleanRsdp->Data() + 9, "OEM\0\0\0", 6);
       FixRsdp(*T.CleanRsdp);
       return std::string();
     }},
    {"a root pointer's checksum", [](FindingsTest &T) {
       T.Clean();
       // The 36 bytes still add up.
       UINT8 Right = T.CleanRsdp->Data()[8];
       T.CleanRsdp->Data()[8] = (UINT8)(Right + 1);
       // Takes back in the extended checksum what the line above added. Byte 32 is outside the
       // first 20, so their sum stays wrong by 1 and only the first checksum is reported.
       T.CleanRsdp->Data()[32] = (UINT8)(T.CleanRsdp->Data()[32] - 1);
       return Line("checksum", "RSDP", *T.CleanRsdp,
                   "checksum " + Byte((UINT8)(Right + 1)) + " wrong, " + Byte(Right) + " expected",
                   "ACPI 6.5 5.2.5.3");
     }},
    {"a root pointer's extended checksum", [](FindingsTest &T) {
       T.Clean();
       UINT8 Right = T.CleanRsdp->Data()[32];
       // Byte 33 is beyond the first 20 bytes, so only the sum over all 36 is upset. It grows by
       // 1, so the checksum expected is one lower: 0x3F where 0x40 stands.
       T.CleanRsdp->Data()[33] = 1;
       return Line("rsdp-extended-checksum", "RSDP", *T.CleanRsdp,
                   "extended checksum " + Byte(Right) + " wrong, " + Byte((UINT8)(Right - 1)) +
                       " expected",
                   "ACPI 6.5 5.2.5.3");
     }},
    {"a root pointer's OEM ID", [](FindingsTest &T) {
       T.Clean();
       // The second byte of the OEM ID; 0x80 lies above ASCII.
       T.CleanRsdp->Data()[10] = 0x80;
       FixRsdp(*T.CleanRsdp);
       return Line("oem-id", "RSDP", *T.CleanRsdp, "OEM ID has bytes that cannot be printed",
                   "ACPI 6.5 5.2.5.3");
     }},
    {"a root pointer of revision 0 under the ACPI 2.0 GUID", [](FindingsTest &T) {
       ExactBlock &Dsdt = T.Keep(MakeDsdt(36));
       ExactBlock &Rsdt = T.Rsdt({Address32(T.Fadt(Dsdt, T.Facs()))});
       // No XSDT address, and revision 0 has none to give, so the capture goes by the RSDT and the
       // revision is all it reports.
       ExactBlock &Rsdp = T.Rsdp(0, Address32(Rsdt), 0);
       T.Publish({&Rsdp});
       return Line("rsdp-revision", "RSDP", Rsdp, "revision 0 under the ACPI 2.0 GUID",
                   "UEFI 2.10 4.6.1");
     }},
    {"a root pointer of revision 1 under the ACPI 2.0 GUID", [](FindingsTest &T) {
       ExactBlock &Dsdt = T.Keep(MakeDsdt(36));
       ExactBlock &Rsdt = T.Rsdt({Address32(T.Fadt(Dsdt, T.Facs()))});
       // Only revision 0 is reported under this GUID. Revision 1 passes, and having no XSDT is no
       // finding for it either.
       ExactBlock &Rsdp = T.Rsdp(0, Address32(Rsdt), 1);
       T.Publish({&Rsdp});
       return std::string();
     }},
    {"a root pointer's Length", [](FindingsTest &T) {
       T.Clean();
       // The Length field is at offset 20, just past the bytes of the first checksum. FixRsdp sums
       // a fixed 36 bytes whatever this says, so both checksums stay right.
       Store<UINT32>(*T.CleanRsdp, 20, 0x30);
       FixRsdp(*T.CleanRsdp);
       return Line("rsdp-length", "RSDP", *T.CleanRsdp, "revision 2 with Length 0x30, not 0x24",
                   "ACPI 6.5 5.2.5.3");
     }},
    {"a root pointer of revision 2 without an XSDT", [](FindingsTest &T) {
       ExactBlock &Dsdt = T.Keep(MakeDsdt(36));
       ExactBlock &Rsdt = T.Rsdt({Address32(T.Fadt(Dsdt, T.Facs()))});
       // The revision defaults to 2, which ought to come with an XSDT. The RSDT is followed
       // instead, or a no-fadt finding would join this one.
       ExactBlock &Rsdp = T.Rsdp(0, Address32(Rsdt));
       T.Publish({&Rsdp});
       return Line("rsdp-no-xsdt", "RSDP", Rsdp, "revision 2 with no XSDT address",
                   "ACPI 6.5 5.2.5.3");
     }},
    {"the ACPI 1.0 entry's RSDT listing other tables", [](FindingsTest &T) {
       ExactBlock &Dsdt = T.Keep(MakeDsdt(36));
       ExactBlock &Fadt = T.Fadt(Dsdt, T.Facs());
       ExactBlock &Ssdt = T.Keep(MakeTable("SSDT", 40, 0, OWN));
       // The old list has an SSDT at entry 1, where the new one has already ended, so entry 1 is
       // where they differ. The new pointer's own RSDT and XSDT agree, which keeps
       // root-tables-differ out.
       ExactBlock &Old = T.Rsdt({Address32(Fadt), Address32(Ssdt)});
       ExactBlock &New = T.Rsdt({Address32(Fadt)});
       ExactBlock &OldRsdp = T.Rsdp(0, Address32(Old), 0);
       ExactBlock &NewRsdp = T.Rsdp(AddressOf(T.Xsdt({AddressOf(Fadt)})), Address32(New));
       T.Firmware.SetConfigurationTable(
           {{ACPI_TABLE_GUID, OldRsdp.Data()}, {EFI_ACPI_20_TABLE_GUID, NewRsdp.Data()}});
       return Line("rsdp-rsdts-differ", "RSDP", NewRsdp,
                   "its RSDT @ " + At(New) + " lists other tables than the ACPI 1.0 entry's @ " +
                       At(Old) + ", at entry 1",
                   "ACPI 6.5 5.2.5.2");
     }},
    {"the ACPI 1.0 entry's copy of the same list", [](FindingsTest &T) {
       ExactBlock &Dsdt = T.Keep(MakeDsdt(36));
       ExactBlock &Fadt = T.Fadt(Dsdt, T.Facs());
       // Two RSDTs at different addresses with equal entries: the lists are compared by what they
       // hold, not by where they lie.
       ExactBlock &Old = T.Rsdt({Address32(Fadt)});
       ExactBlock &New = T.Rsdt({Address32(Fadt)});
       ExactBlock &OldRsdp = T.Rsdp(0, Address32(Old), 0);
       ExactBlock &NewRsdp = T.Rsdp(AddressOf(T.Xsdt({AddressOf(Fadt)})), Address32(New));
       T.Firmware.SetConfigurationTable(
           {{ACPI_TABLE_GUID, OldRsdp.Data()}, {EFI_ACPI_20_TABLE_GUID, NewRsdp.Data()}});
       return std::string();
     }},
    {"the ACPI 1.0 entry's XSDT listing other tables", [](FindingsTest &T) {
       ExactBlock &Dsdt = T.Keep(MakeDsdt(36));
       ExactBlock &Fadt = T.Fadt(Dsdt, T.Facs());
       // Listing the FADT twice makes two findings: the old list is one entry longer than the new,
       // and it repeats a table. Neither root pointer has an RSDT, so only the XSDTs are compared.
       ExactBlock &Old = T.Xsdt({AddressOf(Fadt), AddressOf(Fadt)});
       ExactBlock &New = T.Xsdt({AddressOf(Fadt)});
       ExactBlock &OldRsdp = T.Rsdp(AddressOf(Old));
       ExactBlock &NewRsdp = T.Rsdp(AddressOf(New));
       T.Firmware.SetConfigurationTable(
           {{ACPI_TABLE_GUID, OldRsdp.Data()}, {EFI_ACPI_20_TABLE_GUID, NewRsdp.Data()}});
       return Line("rsdp-xsdts-differ", "RSDP", NewRsdp,
                   "its XSDT @ " + At(New) + " lists other tables than the ACPI 1.0 entry's @ " +
                       At(Old) + ", at entry 1",
                   "ACPI 6.5 5.2.5.2") +
              Line("root-entry-twice", "XSDT", Old, "lists a table again, at entry 1",
                   "ACPI 6.5 5.2.8");
     }},
    {"a root table's Length", [](FindingsTest &T) {
       ExactBlock &Dsdt = T.Keep(MakeDsdt(36));
       // The 4 extra bytes make the Length 36 + 8 + 4 = 48, 0x30, which ends halfway through an
       // entry. The whole entry before them still counts, so the FADT is found.
       ExactBlock &Xsdt = T.Keep(MakeXsdt({AddressOf(T.Fadt(Dsdt, T.Facs()))}, 4));
       FixChecksum(Xsdt);
       ExactBlock &Rsdp = T.Rsdp(AddressOf(Xsdt));
       T.Publish({&Rsdp});
       return Line("root-length", "XSDT", Xsdt,
                   "Length 0x30 is not its header and whole 8-byte entries", "ACPI 6.5 5.2.8");
     }},
    {"entries of 0, in an RSDT", [](FindingsTest &T) {
       ExactBlock &Dsdt = T.Keep(MakeDsdt(36));
       // Zeros on both sides of the FADT show that the capture goes on after one and gathers both
       // into a single line. Revision 1 below avoids the finding about having no XSDT.
       ExactBlock &Rsdt = T.Rsdt({0, Address32(T.Fadt(Dsdt, T.Facs())), 0});
       ExactBlock &Rsdp = T.Rsdp(0, Address32(Rsdt), 1);
       T.Publish({&Rsdp});
       return Line("root-entry-zero", "RSDT", Rsdt, "lists address 0, at entries 0, 2",
                   "ACPI 6.5 5.2.7");
     }},
    {"an entry listed twice", [](FindingsTest &T) {
       ExactBlock &Ssdt = T.Keep(MakeTable("SSDT", 40, 0, OWN));
       // Clean puts the FADT at entry 0, so the SSDT is at 1 and 2; only the repetition is
       // reported.
       T.Clean({AddressOf(Ssdt), AddressOf(Ssdt)});
       return Line("root-entry-twice", "XSDT", *T.CleanXsdt, "lists a table again, at entry 2",
                   "ACPI 6.5 5.2.8");
     }},
    {"the DSDT listed, by its address and by its signature", [](FindingsTest &T) {
       ExactBlock &Other = T.Keep(MakeTable("DSDT", 36, 0, OWN));
       T.Clean();
       // Entry 1 is the DSDT the FADT names; entry 2 is another table that only has the signature.
       // Either is enough. This XSDT takes the place of the one Clean published, whose other
       // tables are used again.
       ExactBlock &Xsdt = T.Xsdt({AddressOf(*T.CleanFadt), AddressOf(*T.CleanDsdt), AddressOf(Other)});
       ExactBlock &Rsdp = T.Rsdp(AddressOf(Xsdt));
       T.Publish({&Rsdp});
       return Line("root-lists-dsdt", "XSDT", Xsdt,
                   "lists the DSDT, which only the FADT is to name, at entries 1, 2",
                   "ACPI 6.5 5.2.8");
     }},
    {"the FACS listed", [](FindingsTest &T) {
       T.Clean();
       // The FACS comes ahead of the FADT that names it, so the finding must not depend on the
       // FADT having been met first.
       ExactBlock &Xsdt = T.Xsdt({AddressOf(*T.CleanFacs), AddressOf(*T.CleanFadt)});
       ExactBlock &Rsdp = T.Rsdp(AddressOf(Xsdt));
       T.Publish({&Rsdp});
       return Line("root-lists-facs", "XSDT", Xsdt,
                   "lists the FACS, which only the FADT is to name, at entry 0", "ACPI 6.5 5.2.8");
     }},
    {"an RSDT and an XSDT that list other tables", [](FindingsTest &T) {
       ExactBlock &Dsdt = T.Keep(MakeDsdt(36));
       ExactBlock &Fadt = T.Fadt(Dsdt, T.Facs());
       ExactBlock &Ssdt = T.Keep(MakeTable("SSDT", 40, 0, OWN));
       ExactBlock &Rsdt = T.Rsdt({Address32(Fadt), Address32(Ssdt)});
       // Compared place by place with the RSDT: entry 0 is the SSDT and not the FADT, entry 1 the
       // other way round, and entry 2 has nothing opposite it. Order therefore counts, and all
       // three entries are named. Entry 2 also repeats entry 0.
       ExactBlock &Xsdt = T.Xsdt({AddressOf(Ssdt), AddressOf(Fadt), AddressOf(Ssdt)});
       ExactBlock &Rsdp = T.Rsdp(AddressOf(Xsdt), Address32(Rsdt));
       T.Publish({&Rsdp});
       return Line("root-entry-twice", "XSDT", Xsdt, "lists a table again, at entry 2",
                   "ACPI 6.5 5.2.8") +
              Line("root-tables-differ", "XSDT", Xsdt,
                   "lists other tables than the RSDT @ " + At(Rsdt) + ", at entries 0, 1, 2",
                   "ACPI 6.5 5.2.8");
     }},
    {"a FADT shorter than its revision has it", [](FindingsTest &T) {
       T.Clean();
       // 268 bytes, 0x10C, are enough for revision 5 but not for the revision 6 that Fadt sets,
       // which needs 276, 0x114. Only the field shrinks, so the checksum is then made over the
       // shorter Length.
       Store<UINT32>(*T.CleanFadt, 4, 268);
       FixChecksum(*T.CleanFadt);
       return Line("fadt-length", "FACP", *T.CleanFadt,
                   "Length 0x10C, short of the 0x114 bytes of its revision", "ACPI 6.5 5.2.9");
     }},
    {"FADTs as long as their revisions have them", [](FindingsTest &T) {
       // Each Length is the least its revision allows, so one byte fewer in any of them should be
       // reported. Both table pointers are 0, which keeps findings about a DSDT or FACS out, and
       // several FADTs in one XSDT are no finding.
       const std::pair<UINT8, UINT32> Sizes[] = {{2, 116}, {4, 244}, {5, 268}};
       std::vector<unsigned long long> Entries;
       for (auto [Revision, Length] : Sizes) {
         ExactBlock &Fadt = T.Keep(MakeFadt(0, 0, Length, OWN));
         Fadt.Data()[8] = Revision;
         FixChecksum(Fadt);
         Entries.push_back(AddressOf(Fadt));
       }
       ExactBlock &Rsdp = T.Rsdp(AddressOf(T.Xsdt(Entries)));
       T.Publish({&Rsdp});
       return std::string();
     }},
    {"DSDT and X_DSDT apart", [](FindingsTest &T) {
       ExactBlock &Other = T.Keep(MakeDsdt(36));
       T.Clean();
       // X_DSDT is at offset 140. Both addresses lead to a good DSDT, so the only thing to find is
       // that they differ.
       Store<unsigned long long>(*T.CleanFadt, 140, AddressOf(Other));
       FixChecksum(*T.CleanFadt);
       return Line("fadt-dsdt", "FACP", *T.CleanFadt,
                   "DSDT " + Hex(AddressOf(*T.CleanDsdt)) + " and X_DSDT " + Hex(AddressOf(Other)) +
                       " differ",
                   "ACPI 6.5 5.2.9");
     }},
    {"FIRMWARE_CTRL and X_FIRMWARE_CTRL apart", [](FindingsTest &T) {
       ExactBlock &Other = T.Facs();
       T.Clean();
       // X_FIRMWARE_CTRL, at offset 132, was 0 until now, which passes. Only a second address that
       // is not 0 can disagree with the first.
       Store<unsigned long long>(*T.CleanFadt, 132, AddressOf(Other));
       FixChecksum(*T.CleanFadt);
       return Line("fadt-facs", "FACP", *T.CleanFadt,
                   "FIRMWARE_CTRL " + Hex(AddressOf(*T.CleanFacs)) + " and X_FIRMWARE_CTRL " +
                       Hex(AddressOf(Other)) + " differ",
                   "ACPI 6.5 5.2.9");
     }},
    {"register blocks apart, the first and the last", [](FindingsTest &T) {
       T.Clean();
       Store<unsigned long long>(*T.CleanFadt, 152, 0x604);
       Store<UINT32>(*T.CleanFadt, 84, 0x620);
       // The low 32 bits equal the 0x620 of the 32-bit field, so a comparison cut to 32 bits would
       // miss the difference. Like the one at 152, the address starts 4 bytes into its structure.
       Store<unsigned long long>(*T.CleanFadt, 232 + 4, 0x1000000620ULL);
       FixChecksum(*T.CleanFadt);
       return Line("fadt-block", "FACP", *T.CleanFadt,
                   "PM1a_EVT_BLK 0x600 and X_PM1a_EVT_BLK 0x604 differ", "ACPI 6.5 5.2.9") +
              Line("fadt-block", "FACP", *T.CleanFadt,
                   "GPE1_BLK 0x620 and X_GPE1_BLK 0x1000000620 differ", "ACPI 6.5 5.2.9");
     }},
    {"no FADT", [](FindingsTest &T) {
       // An XSDT with no entries has a valid Length, that of its header, so only the absent FADT
       // is reported.
       ExactBlock &Rsdp = T.Rsdp(AddressOf(T.Xsdt({})));
       T.Publish({&Rsdp});
       return std::string("no-fadt: no root table lists a FADT (ACPI 6.5 5.2.9)\n");
     }},
    {"a FACS off its boundary", [](FindingsTest &T) {
       // 72 bytes before a page ends.
       ExactBlock &Facs = T.Facs(72);
       // The block starts 4096 - 72 = 4024 bytes into its page, 56 past a multiple of 64. Putting
       // the usual Length back leaves the address as the only thing wrong.
       Store<UINT32>(Facs, 4, 64);
       ExactBlock &Dsdt = T.Keep(MakeDsdt(36));
       ExactBlock &Rsdp = T.Rsdp(AddressOf(T.Xsdt({AddressOf(T.Fadt(Dsdt, Facs))})));
       T.Publish({&Rsdp});
       return Line("facs-alignment", "FACS", Facs, "not on a 64-byte boundary", "ACPI 6.5 5.2.10");
     }},
    {"a FACS's Length", [](FindingsTest &T) {
       ExactBlock &Facs = T.Facs();
       // The block keeps its 64 bytes and so its boundary; only the field says 40, 0x28.
       Store<UINT32>(Facs, 4, 40);
       ExactBlock &Dsdt = T.Keep(MakeDsdt(36));
       ExactBlock &Rsdp = T.Rsdp(AddressOf(T.Xsdt({AddressOf(T.Fadt(Dsdt, Facs))})));
       T.Publish({&Rsdp});
       return Line("facs-length", "FACS", Facs, "Length 0x28, under 64", "ACPI 6.5 5.2.10");
     }},
    {"a FACS's signature", [](FindingsTest &T) {
       ExactBlock &Facs = T.Facs();
       // The line shows the bytes found in place of FACS. The capture knows the table by the
       // FADT's pointer, so it is judged as a FACS whatever its signature.
       std::memcpy(Facs.Data(), "FACX", 4);
       ExactBlock &Dsdt = T.Keep(MakeDsdt(36));
       ExactBlock &Rsdp = T.Rsdp(AddressOf(T.Xsdt({AddressOf(T.Fadt(Dsdt, Facs))})));
       T.Publish({&Rsdp});
       return Line("facs-signature", "FACX", Facs, "signature is not FACS", "ACPI 6.5 5.2.10");
     }},
};

// All cases share one fixture, so the loop has to undo whatever the case before changed. A new
// case that sets another field of Firmware or Volume needs a reset for it here.
TEST_F(FindingsTest, EachFindingFromTheSmallestTablesThatMakeIt) {
  for (const FINDING_CASE &Case : CASES) {
    if (Case.OnlyWithNarrowPointers && WIDE_POINTERS) continue;
    SCOPED_TRACE(Case.Name);
    Volume.Files.clear();
    Volume.Folders.clear();
    Volume.Calls.clear();
    // The fake's map lists every block alive, so leftovers would add regions. Two cases also put a
    // table in the page at 0xE0000, so the first must be gone before the second is made.
    Blocks.clear();
    Firmware.ExtraRegions.clear();
    // One case makes the map fail, and without this all the cases after it would run with no map.
    Firmware.MemoryMapStatus = EFI_SUCCESS;
    Firmware.ClearOutput();
    // Kept in a variable so that the tables are in place before Findings runs the capture; as
    // arguments of one call the two could be evaluated in either order.
    std::string Expected = Case.Arrange(*this);
    EXPECT_EQ(Findings(), Expected);
  }
}

}  // namespace
