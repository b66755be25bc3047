// The report on tables that firmware got wrong: only memory the memory map
// describes is read, and only a whole DSDT is saved.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "firmware/files/SimpleFileSystem.h"
#include "tests/host/AcpiBuilder.h"
#include "tests/host/FakeFileSystem.h"
#include "tests/host/FakeFirmware.h"
#include "tests/host/TestSupport.h"

namespace {

// A table of its own pages, ending where they end, with an inaccessible page
// behind it: a read past its end stops the test as it would stop a machine.
constexpr BlockPlace PAGE_END = {.AtPageEnd = true};
// The same placement, but left out of the memory map the fake firmware reports. The bytes exist
// and can be read by the test, so a report that skips the map lookup would print them instead of
// failing quietly.
constexpr BlockPlace UNLISTED_PAGE_END = {.AtPageEnd = true, .Unlisted = true};

// The address just behind the last byte. It is a page boundary for a block placed with AtPageEnd,
// which is what the callers need when they use it as the limit or start of a region.
UINT64 PageEndOf(const ExactBlock &Block) { return AddressOf(Block) + Block.Size(); }

// One machine's tables: an RSDP, its XSDT listing an HPET and the FADT, and
// the DSDT the FADT names. A case changes what it needs before the run.
struct Machine {
  // Held by pointer so that ReplaceDsdt can swap the block. A case takes Dsdt.get() for *Saved
  // after its last replacement, since an earlier pointer would refer to a destroyed block.
  std::unique_ptr<ExactBlock> Dsdt = std::make_unique<ExactBlock>(MakeDsdt(0x200));
  ExactBlock Fadt = MakeFadt(0);
  ExactBlock Hpet = MakeTable("HPET", 0x38);
  // The XSDT's entries in order; an entry's position is the index the report prints before it.
  std::vector<unsigned long long> Entries;
  std::unique_ptr<ExactBlock> Xsdt;
  std::unique_ptr<ExactBlock> Rsdp;
  // The two places and the length below are read by Build, so a case sets them before calling it.
  BlockPlace XsdtPlace;
  BlockPlace RsdpPlace;
  // Wider than the 32-bit length field, so that -1 can stand for "no length chosen by the case"
  // while 0xFFFFFFF0 remains a length a case can ask for.
  long long XsdtLength = -1;

  Machine() {
    // Offset 40 is the FADT's 32-bit DSDT address. MakeFadt(0) could not be given it, and a new
    // DSDT needs it stored again.
    Store<UINT32>(Fadt, 40, Address32(*Dsdt));
    Entries = {AddressOf(Hpet), AddressOf(Fadt)};
  }
  // The XSDT comes first because the RSDP carries its address. Both copy what they are built from,
  // so Entries, places and length changed afterwards have no effect, while edits to the tables
  // themselves still reach the run.
  void Build() {
    Xsdt = std::make_unique<ExactBlock>(MakeXsdt(Entries, 0, XsdtLength, XsdtPlace));
    Rsdp = std::make_unique<ExactBlock>(MakeRsdp({.XsdtAddress = AddressOf(*Xsdt)}, RsdpPlace));
  }
  // The new block has another address, so the FADT must be pointed at it. The FADT itself stays
  // where it is, which leaves XSDT entries that name it valid.
  void ReplaceDsdt(ExactBlock Table) {
    Dsdt = std::make_unique<ExactBlock>(std::move(Table));
    Store<UINT32>(Fadt, 40, Address32(*Dsdt));
  }
};

// What the report prints of Machine, line group by line group.
std::u16string RsdpLines(const Machine &M) {
  // Needs a built machine, as both addresses come from its blocks. The RSDT address is fixed text
  // because Build sets no field but the XSDT address.
  return Text("ROOT SYSTEM DESCRIPTION @[0x%llX]\r\n", Address(M.Rsdp->Data())) +
         u"Signature [RSD PTR ]\r\nRevision [2]\r\nOEMID [BOCHS ]\r\n"
         u"RSDT address= [0x7FE14A0], Length=[0x24]\r\n" +
         Text("XSDT address= [0x%llX]\r\n", Address(M.Xsdt->Data()));
}

// Takes the length from the XSDT itself, so it follows whatever the case stored. Two entries give
// 36 + 2 * 8 = 52, and (52 - 36) / 8 = 2; the test against 36 keeps the unsigned subtraction from
// wrapping.
std::u16string WalkLines(const Machine &M, const std::u16string &Entries) {
  UINT32 Length = 0;
  std::memcpy(&Length, M.Xsdt->Data() + 4, sizeof(Length));
  return Text("Sign [XSDT]\r\nlength [%d]\r\nCounter [%u]\r\n", (int)Length,
              Length < 36 ? 0 : (Length - 36) / 8) +
         Entries;
}

// The default indexes here and in FadtLines match the constructor's order, HPET at 0 and FADT at
// 1. A case that puts entries in front passes shifted ones.
std::u16string HpetLine(const Machine &M, int Index = 0) {
  return Text("%d: [HPET] @[%llX]\r\n", Index, Address(M.Hpet.Data()));
}

// The DSDT line shows the pointer found in the FADT, so it is expected even where the table behind
// it is unusable and no file is saved.
std::u16string FadtLines(const Machine &M, int Index = 1) {
  return Text("%d: [FACP] @[%llX]\r\nDSDT table @[%llX]\r\n", Index, Address(M.Fadt.Data()),
              Address(M.Dsdt->Data()));
}

// A DSDT over two pages, which the map lists as an ACPI region followed by a
// region of SecondType.
void DsdtAcrossTwoRegions(Machine &M, FakeFirmware &Firmware, UINT32 SecondType) {
  // Unlisted, so that the two regions added below are all the map says about it. Of the 6000
  // bytes, the last 4096 fill the second page and the first 1904 end the page before it, with
  // Middle as the boundary between them.
  M.ReplaceDsdt(MakeTable("DSDT", 6000, 0x5A, UNLISTED_PAGE_END));
  UINT64 Middle = PageEndOf(*M.Dsdt) - EFI_PAGE_SIZE;
  Firmware.ExtraRegions.push_back(Region(EfiACPIReclaimMemory, AddressOf(*M.Dsdt), Middle));
  Firmware.ExtraRegions.push_back(Region(SecondType, Middle, PageEndOf(*M.Dsdt)));
  M.Build();
}

// Arrange has to call Build, since the test takes the RSDP from the machine afterwards. Blocks
// that must outlive Arrange because an entry points at them go into the vector.
struct BrokenCase {
  const char *Name;
  // Changes the machine and the firmware, and returns the report expected
  // after the "Found table:" line; sets *Saved to the table dsdt.aml must
  // hold, or leaves it null when no file may be written.
  std::function<std::u16string(Machine &, FakeFirmware &, std::vector<ExactBlock> &,
                               const ExactBlock **Saved)>
      Arrange;
};

const BrokenCase Cases[] = {
    {"an intact machine",
     [](Machine &M, FakeFirmware &, std::vector<ExactBlock> &, const ExactBlock **Saved) {
       M.Build();
       *Saved = M.Dsdt.get();
       return RsdpLines(M) + WalkLines(M, HpetLine(M) + FadtLines(M));
     }},
    {"an entry into a hole of the map",
     [](Machine &M, FakeFirmware &, std::vector<ExactBlock> &Kept, const ExactBlock **Saved) {
       // Memory with a table in it that the map does not describe: were it
       // read, its signature would show.
       Kept.push_back(MakeTable("SSDT", 0x40, 0, UNLISTED_PAGE_END));
       // Put in front, so the HPET and the FADT move to indexes 1 and 2. Finding them there shows
       // that the walk goes on after an entry it may not read.
       M.Entries.insert(M.Entries.begin(), AddressOf(Kept.back()));
       M.Build();
       *Saved = M.Dsdt.get();
       return RsdpLines(M) +
              WalkLines(M, Text("0: [] @[%llX]\r\n", AddressOf(Kept.back())) + HpetLine(M, 1) +
                               FadtLines(M, 2));
     }},
    {"an entry into an MMIO region",
     [](Machine &M, FakeFirmware &Firmware, std::vector<ExactBlock> &Kept,
        const ExactBlock **Saved) {
       Kept.push_back(MakeTable("SSDT", 0x40, 0, UNLISTED_PAGE_END));
       // Here the map does list the memory, but as device space. The entry is still expected with
       // an empty signature, so being listed is not enough; the type counts too.
       Firmware.ExtraRegions.push_back(RegionOf(Kept.back(), EfiMemoryMappedIO));
       M.Entries.push_back(AddressOf(Kept.back()));
       M.Build();
       *Saved = M.Dsdt.get();
       return RsdpLines(M) + WalkLines(M, HpetLine(M) + FadtLines(M) +
                                              Text("2: [] @[%llX]\r\n", AddressOf(Kept.back())));
     }},
    {"a non-canonical entry and one of 1 TiB",
     [](Machine &M, FakeFirmware &, std::vector<ExactBlock> &, const ExactBlock **Saved) {
       // The first address has bit 63 set and bit 47 clear, which x86-64 paging does not accept;
       // the second is 2 to the 40th, a well-formed address outside the map. The HPET is dropped,
       // so the FADT is at index 2.
       M.Entries = {0x8000000000000000ULL, 0x10000000000ULL, AddressOf(M.Fadt)};
       M.Build();
       *Saved = M.Dsdt.get();
       return RsdpLines(M) + WalkLines(M, u"0: [] @[8000000000000000]\r\n"
                                          u"1: [] @[10000000000]\r\n" +
                                              FadtLines(M, 2));
     }},
    {"an XSDT whose length runs past its region into a region of another type",
     [](Machine &M, FakeFirmware &Firmware, std::vector<ExactBlock> &, const ExactBlock **) {
       M.XsdtPlace = PAGE_END;
       // Claims 60 bytes and three entries where Entries holds two, 52 bytes in all. The third
       // would lie in the inaccessible page.
       M.XsdtLength = 36 + 3 * 8;
       M.Build();
       // Added after Build because it starts where the XSDT's page ends. A neighbour of another
       // type must not extend the XSDT's region, so no line of the walk is expected, not even for
       // the two entries that are there.
       Firmware.ExtraRegions.push_back(
           Region(EfiConventionalMemory, PageEndOf(*M.Xsdt), PageEndOf(*M.Xsdt) + 1));
       return RsdpLines(M);
     }},
    {"an XSDT length of 0xFFFFFFF0",
     [](Machine &M, FakeFirmware &, std::vector<ExactBlock> &, const ExactBlock **) {
       M.XsdtPlace = PAGE_END;
       // Close to the top of 32 bits: adding 16 already wraps to 0 in 32-bit arithmetic, so a
       // bounds check done that way would let this length through.
       M.XsdtLength = 0xFFFFFFF0;
       M.Build();
       return RsdpLines(M);
     }},
    {"an XSDT in memory the map does not describe",
     [](Machine &M, FakeFirmware &, std::vector<ExactBlock> &, const ExactBlock **) {
       // The RSDP stays readable, so its lines, including the XSDT's address, are still expected;
       // the report ends before the walk.
       M.XsdtPlace = UNLISTED_PAGE_END;
       M.Build();
       return RsdpLines(M);
     }},
    {"an RSDP in memory the map does not describe",
     [](Machine &M, FakeFirmware &, std::vector<ExactBlock> &, const ExactBlock **) {
       // The address is known from the configuration table without reading the RSDP, so that one
       // line is all that can be printed.
       M.RsdpPlace = UNLISTED_PAGE_END;
       M.Build();
       return Text("ROOT SYSTEM DESCRIPTION @[0x%llX]\r\n", Address(M.Rsdp->Data()));
     }},
    {"a revision-2 RSDP with only 20 bytes readable",
     [](Machine &M, FakeFirmware &, std::vector<ExactBlock> &Kept, const ExactBlock **) {
       // Built whole first, then cut. The revision, at byte 15, is inside the 20 bytes kept and
       // promises the 36-byte form, whose XSDT address at byte 24 would be past the readable end.
       M.Build();
       // The first 20 bytes of a longer pointer, at the very end of its memory.
       Kept.push_back(ExactBlock(20, PAGE_END));
       std::memcpy(Kept.back().Data(), M.Rsdp->Data(), 20);
       M.Rsdp = std::make_unique<ExactBlock>(std::move(Kept.back()));
       Kept.pop_back();
       return Text("ROOT SYSTEM DESCRIPTION @[0x%llX]\r\n", Address(M.Rsdp->Data()));
     }},
    {"DSDT length 0",
     [](Machine &M, FakeFirmware &, std::vector<ExactBlock> &, const ExactBlock **) {
       // Changes the length field at offset 4 in place. The FADT still points at the table, so its
       // DSDT line is expected while *Saved stays null.
       Store<UINT32>(*M.Dsdt, 4, 0);
       M.Build();
       return RsdpLines(M) + WalkLines(M, HpetLine(M) + FadtLines(M));
     }},
    {"a DSDT length short of its header",
     [](Machine &M, FakeFirmware &, std::vector<ExactBlock> &, const ExactBlock **) {
       // One byte less than the 36-byte table header, the largest length that is still too short.
       Store<UINT32>(*M.Dsdt, 4, 35);
       M.Build();
       return RsdpLines(M) + WalkLines(M, HpetLine(M) + FadtLines(M));
     }},
    {"a DSDT length that runs past the end of its region",
     [](Machine &M, FakeFirmware &, std::vector<ExactBlock> &, const ExactBlock **) {
       M.ReplaceDsdt(MakeTable("DSDT", 0x200, 0x5A, PAGE_END));
       // Claims 2 MiB for a block of 512 bytes. Saving by the stated length would run into the
       // inaccessible page at once.
       Store<UINT32>(*M.Dsdt, 4, 0x200000);
       M.Build();
       return RsdpLines(M) + WalkLines(M, HpetLine(M) + FadtLines(M));
     }},
    {"a DSDT in a run of two adjacent regions of one type",
     [](Machine &M, FakeFirmware &Firmware, std::vector<ExactBlock> &, const ExactBlock **Saved) {
       // Neighbouring regions of one type count as a single run, so all 6000 bytes are expected in
       // the file although neither region holds the table alone.
       DsdtAcrossTwoRegions(M, Firmware, EfiACPIReclaimMemory);
       *Saved = M.Dsdt.get();
       return RsdpLines(M) + WalkLines(M, HpetLine(M) + FadtLines(M));
     }},
    {"a DSDT across two adjacent regions of different types",
     [](Machine &M, FakeFirmware &Firmware, std::vector<ExactBlock> &, const ExactBlock **) {
       // Both types belong to ACPI, yet the run ends where the type changes. The first region
       // covers 1904 of the 6000 bytes, and a part of a table is not saved.
       DsdtAcrossTwoRegions(M, Firmware, EfiACPIMemoryNVS);
       return RsdpLines(M) + WalkLines(M, HpetLine(M) + FadtLines(M));
     }},
    {"a FADT whose DSDT pointer leads to a table that is no DSDT",
     [](Machine &M, FakeFirmware &, std::vector<ExactBlock> &, const ExactBlock **) {
       M.ReplaceDsdt(MakeDsdt(0x200));
       // The bytes behind the signature stay as MakeDsdt wrote them, so the length and the region
       // are in order.
       std::memcpy(M.Dsdt->Data(), "SSDT", 4);
       M.Build();
       return RsdpLines(M) + WalkLines(M, HpetLine(M) + FadtLines(M));
     }},
    {"a FADT whose DSDT field lies past its region",
     [](Machine &M, FakeFirmware &, std::vector<ExactBlock> &Kept, const ExactBlock **) {
       // Its header is whole, the DSDT field behind it is not there.
       Kept.push_back(MakeTable("FACP", 36, 0, PAGE_END));
       // The stated 276 bytes would cover the DSDT field at offset 40, but the memory ends after
       // 36. The length alone therefore does not permit the read, and no "DSDT table" line is
       // expected.
       Store<UINT32>(Kept.back(), 4, 276);
       M.Entries = {AddressOf(Kept.back())};
       M.Build();
       return RsdpLines(M) + WalkLines(M, Text("0: [FACP] @[%llX]\r\n", AddressOf(Kept.back())));
     }},
    {"an RSDP in the first MiB with no region of the map around it",
     [](Machine &M, FakeFirmware &, std::vector<ExactBlock> &, const ExactBlock **Saved) {
       // On a 16-byte boundary in the BIOS area from 0xE0000 to 0xFFFFF, where PC firmware may
       // leave the RSDP. Unlike the unlisted RSDP above, this one is expected to be read in full.
       M.RsdpPlace = {.At = 0xE0010, .Unlisted = true};
       M.Build();
       *Saved = M.Dsdt.get();
       return RsdpLines(M) + WalkLines(M, HpetLine(M) + FadtLines(M));
     }},
    {"firmware that gives no memory map",
     [](Machine &M, FakeFirmware &Firmware, std::vector<ExactBlock> &Kept,
        const ExactBlock **Saved) {
       // Without a map, memory a map would not describe is read as well.
       Firmware.MemoryMapStatus = EFI_UNSUPPORTED;
       Kept.push_back(MakeTable("SSDT", 0x40, 0, UNLISTED_PAGE_END));
       M.Entries.push_back(AddressOf(Kept.back()));
       M.Build();
       *Saved = M.Dsdt.get();
       return RsdpLines(M) +
              WalkLines(M, HpetLine(M) + FadtLines(M) +
                               Text("2: [SSDT] @[%llX]\r\n", AddressOf(Kept.back())));
     }},
};

// Gives every case fresh firmware, volume and machine, so nothing one case changes reaches the
// next. The output is compared whole, which also catches lines printed in excess.
TEST(BrokenTablesTest, OnlyWhatTheMemoryMapDescribesIsReadAndOnlyAWholeDsdtIsSaved) {
  for (const BrokenCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    FakeFirmware Firmware;
    FakeVolume Volume;
    Firmware.SetLocateResult(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, EFI_SUCCESS, Volume.Protocol());
    Machine M;
    std::vector<ExactBlock> Kept;
    // No case holds more than one block here at a time, so push_back does not reallocate and move
    // blocks in the middle of a case.
    Kept.reserve(4);
    const ExactBlock *Saved = nullptr;
    std::u16string Expected = Case.Arrange(M, Firmware, Kept, &Saved);
    // Set after Arrange, because Build creates the RSDP and one case then replaces it with a
    // shorter one.
    Firmware.SetConfigurationTable({{EFI_ACPI_20_TABLE_GUID, M.Rsdp->Data()}});

    // The exit value is 0 for broken tables as well; what went wrong shows in the output and the
    // missing file alone.
    EXPECT_EQ(ReportMain(0, nullptr), 0);
    EXPECT_EQ(Firmware.Output(),
              Text("Found table:8868E871-E4F1-11D3-BC22-0080C73C8881 @[0x%llX]\r\n",
                   Address(Firmware.ConfigurationEntry(0))) +
                  Expected);
    // The volume must hold no file at all, so an empty or partly written dsdt.aml fails the case
    // too.
    if (Saved == nullptr) {
      EXPECT_TRUE(Volume.Files.empty()) << "dsdt.aml written";
    } else {
      EXPECT_EQ(Volume.Files.at(u"dsdt.aml"),
                std::vector<UINT8>(Saved->Data(), Saved->Data() + Saved->Size()));
    }
    EXPECT_EQ(Firmware.PoolInUse(), 0u);
  }
}

// Runs the report once without arguments as the yardstick, then with them on the same tables, so
// the addresses in the output can be compared as they are.
TEST(BrokenTablesTest, ArgumentsChangeNothing) {
  FakeFirmware Firmware;
  FakeVolume Volume;
  Firmware.SetLocateResult(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, EFI_SUCCESS, Volume.Protocol());
  Machine M;
  M.Build();
  Firmware.SetConfigurationTable({{EFI_ACPI_20_TABLE_GUID, M.Rsdp->Data()}});
  EXPECT_EQ(ReportMain(0, nullptr), 0);
  std::u16string Plain = Firmware.Output();
  // Makes sure the yardstick is a report that reached the DSDT; otherwise equal but empty outputs
  // would pass below.
  ASSERT_NE(Plain.find(u"DSDT table"), std::u16string::npos);

  // Arrays rather than literals, because the argument vector takes pointers to writable
  // characters.
  CHAR16 Name[] = u"AcpiReportX64.efi", Option[] = u"-v", Other[] = u"dsdt.aml";
  CHAR16 *Arguments[] = {Name, Option, Other, nullptr};
  // With 1 just the program name is counted, with 3 the option and the file name as well.
  for (int Argc : {1, 3}) {
    SCOPED_TRACE(Argc);
    Firmware.ClearOutput();
    // The earlier run left a dsdt.aml with the same bytes; removing it makes each run prove that
    // it writes the file itself.
    Volume.Files.clear();
    EXPECT_EQ(ReportMain(Argc, Arguments), 0);
    EXPECT_EQ(Firmware.Output(), Plain);
    EXPECT_EQ(Volume.Files.at(u"dsdt.aml"),
              std::vector<UINT8>(M.Dsdt->Data(), M.Dsdt->Data() + M.Dsdt->Size()));
  }
}

}  // namespace
