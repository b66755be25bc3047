// The one table reader both applications use, and what AcpiReport makes of
// tables at the edges of what it can read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acpi/AcpiTables.h"
#include "firmware/files/SimpleFileSystem.h"
#include "firmware/memory/MemoryMap.h"
#include "tests/host/AcpiBuilder.h"
#include "tests/host/FakeFileSystem.h"
#include "tests/host/FakeFirmware.h"
#include "tests/host/TestSupport.h"

namespace {

constexpr BlockPlace PAGE_END = {.AtPageEnd = true};

struct ReaderCase {
  const char *Name;
  ACPI_TABLE_FORM Form;
  ExactBlock Block;
  UINT32 Length;
  TABLE_PROBLEM Problem;
};

ExactBlock WithLength(ExactBlock Block, size_t Offset, UINT32 Length) {
  Store<UINT32>(Block, Offset, Length);
  return Block;
}

// The first 20 bytes of a revision-2 root pointer, at the end of memory.
ExactBlock CutRootPointer() {
  ExactBlock Full = MakeRsdp({});
  ExactBlock Cut(20, PAGE_END);
  std::memcpy(Cut.Data(), Full.Data(), Cut.Size());
  return Cut;
}

TEST(TableReaderTest, GivesTheHeaderTheLengthAndWhyTheRestCannotBeRead) {
  FakeFirmware Firmware;
  ReaderCase Cases[] = {
      {"a table", ACPI_FORM_TABLE, MakeTable("APIC", 120), 120, TABLE_READABLE},
      {"a table of its header alone", ACPI_FORM_TABLE, MakeTable("DSDT", 36, 0, PAGE_END), 36,
       TABLE_READABLE},
      {"a Length one byte beyond readable memory", ACPI_FORM_TABLE,
       WithLength(MakeTable("SSDT", 40, 0, PAGE_END), 4, 41), 41, TABLE_BODY_UNREADABLE},
      {"a Length short of the header", ACPI_FORM_TABLE, MakeTable("SSDT", 35), 35,
       TABLE_SHORTER_THAN_HEADER},
      {"a Length of 0", ACPI_FORM_TABLE, MakeTable("SSDT", 0), 0, TABLE_SHORTER_THAN_HEADER},
      {"a Length of 0xFFFFFFFF", ACPI_FORM_TABLE,
       WithLength(MakeTable("SSDT", 40, 0, PAGE_END), 4, 0xFFFFFFFF), 0xFFFFFFFF,
       TABLE_BODY_UNREADABLE},
      {"a header one byte short of readable memory", ACPI_FORM_TABLE, ExactBlock(35, PAGE_END), 0,
       TABLE_HEADER_UNREADABLE},
      {"a table in memory the map leaves out", ACPI_FORM_TABLE,
       MakeTable("SSDT", 40, 0, {.AtPageEnd = true, .Unlisted = true}), 0, TABLE_HEADER_UNREADABLE},
      {"a FACS", ACPI_FORM_FACS, MakeFacs(64, PAGE_END), 64, TABLE_READABLE},
      {"a FACS whose Length is short of its 64-byte header", ACPI_FORM_FACS,
       WithLength(MakeFacs(64, PAGE_END), 4, 63), 63, TABLE_SHORTER_THAN_HEADER},
      {"a FACS of 36 bytes", ACPI_FORM_FACS, MakeFacs(36, PAGE_END), 0, TABLE_HEADER_UNREADABLE},
      {"a revision-0 root pointer", ACPI_FORM_ROOT_POINTER, MakeRsdp({.Revision = 0}, PAGE_END),
       20, TABLE_READABLE},
      {"a revision-1 root pointer", ACPI_FORM_ROOT_POINTER, MakeRsdp({.Revision = 1}, PAGE_END),
       20, TABLE_READABLE},
      {"a revision-2 root pointer", ACPI_FORM_ROOT_POINTER, MakeRsdp({}, PAGE_END), 36,
       TABLE_READABLE},
      {"a revision-2 root pointer of 20 readable bytes", ACPI_FORM_ROOT_POINTER, CutRootPointer(),
       0, TABLE_HEADER_UNREADABLE},
      {"a root pointer's Length beyond readable memory", ACPI_FORM_ROOT_POINTER,
       MakeRsdp({.Length = 0x1000}, PAGE_END), 0x1000, TABLE_BODY_UNREADABLE},
      {"a root pointer's Length short of its 36 bytes", ACPI_FORM_ROOT_POINTER,
       MakeRsdp({.Length = 0x10}, PAGE_END), 0x10, TABLE_SHORTER_THAN_HEADER},
  };
  for (const ReaderCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ASSERT_EQ(LoadMemoryMap(), EFI_SUCCESS);
    ACPI_TABLE_BYTES Read = ReadAcpiTable(AddressOf(Case.Block), Case.Form);
    FreeMemoryMap();
    EXPECT_EQ(Read.Problem, Case.Problem);
    EXPECT_EQ(Read.Length, Case.Length);
    EXPECT_EQ(Read.Bytes, Case.Problem == TABLE_HEADER_UNREADABLE ? nullptr : Case.Block.Data());
  }
}

class ReportTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Firmware.SetLocateResult(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, EFI_SUCCESS, Volume.Protocol());
  }

  // The report of the root pointer Rsdp, which leads to Xsdt, from the
  // first line it prints of the XSDT on; the lines before it must be as
  // Rsdp gives them.
  std::u16string Report(const ExactBlock &Rsdp, const ExactBlock &Xsdt) {
    Firmware.SetConfigurationTable({{EFI_ACPI_20_TABLE_GUID, Rsdp.Data()}});
    EXPECT_EQ(ReportMain(0, nullptr), 0);
    UINT32 Length;
    std::memcpy(&Length, Rsdp.Data() + 20, sizeof(Length));
    std::u16string Start =
        Text("Found table:8868E871-E4F1-11D3-BC22-0080C73C8881 @[0x%llX]\r\n",
             Address(Firmware.ConfigurationEntry(0))) +
        Text("ROOT SYSTEM DESCRIPTION @[0x%llX]\r\n", AddressOf(Rsdp)) +
        u"Signature [RSD PTR ]\r\nRevision [2]\r\nOEMID [BOCHS ]\r\n" +
        Text("RSDT address= [0x7FE14A0], Length=[0x%X]\r\n", Length) +
        Text("XSDT address= [0x%llX]\r\n", AddressOf(Xsdt));
    std::u16string Output = Firmware.Output();
    EXPECT_EQ(Output.substr(0, Start.size()), Start);
    EXPECT_EQ(Firmware.PoolInUse(), 0u);
    return Output.rfind(Start, 0) == 0 ? Output.substr(Start.size()) : Output;
  }

  // The report of an XSDT listing Fadt alone, from the XSDT on.
  std::u16string ReportFadt(const ExactBlock &Fadt) {
    ExactBlock Xsdt = MakeXsdt({AddressOf(Fadt)});
    ExactBlock Rsdp = MakeRsdp({.XsdtAddress = AddressOf(Xsdt)});
    return Report(Rsdp, Xsdt);
  }

  std::vector<UINT8> Saved() const {
    auto Found = Volume.Files.find(u"dsdt.aml");
    return Found == Volume.Files.end() ? std::vector<UINT8>() : Found->second;
  }

  FakeFirmware Firmware;
  FakeVolume Volume;
};

// The walk of an XSDT that lists Fadt alone, which names the DSDT at Dsdt.
std::u16string FadtLines(const ExactBlock &Fadt, UINT64 Dsdt) {
  return Text("Sign [XSDT]\r\nlength [44]\r\nCounter [1]\r\n0: [FACP] @[%llX]\r\nDSDT table @[%llX]\r\n",
              AddressOf(Fadt), Dsdt);
}

// The root pointer's 36 bytes lead on, whatever its Length says; the
// report shows the Length as it is.
TEST_F(ReportTablesTest, ARootPointerWithAWrongLengthStillLeadsToItsTables) {
  for (UINT32 Length : {0x1000u, 0x10000000u, 0x10u, 0x24u}) {
    SCOPED_TRACE(Length);
    Firmware.ClearOutput();
    Volume.Files.clear();
    ExactBlock Dsdt = MakeDsdt(50);
    ExactBlock Fadt = MakeFadt(Address32(Dsdt));
    ExactBlock Xsdt = MakeXsdt({AddressOf(Fadt)});
    ExactBlock Rsdp = MakeRsdp({.Length = Length, .XsdtAddress = AddressOf(Xsdt)}, PAGE_END);
    EXPECT_EQ(Report(Rsdp, Xsdt), FadtLines(Fadt, AddressOf(Dsdt)));
    EXPECT_EQ(Saved(), Bytes(Dsdt));
  }
}

// Forty-eight bytes: one whole entry and four more, where the block ends.
TEST_F(ReportTablesTest, AnXsdtListsOnlyItsWholeEntries) {
  ExactBlock Ssdt = MakeTable("SSDT", 40);
  ExactBlock Xsdt = MakeXsdt({AddressOf(Ssdt)}, 4);
  ASSERT_EQ(Xsdt.Size(), 48u);
  ExactBlock Rsdp = MakeRsdp({.XsdtAddress = AddressOf(Xsdt)});
  EXPECT_EQ(Report(Rsdp, Xsdt), Text("Sign [XSDT]\r\nlength [48]\r\nCounter [1]\r\n0: [SSDT] @[%llX]\r\n",
                                     AddressOf(Ssdt)));
}

TEST_F(ReportTablesTest, OnlyAWholeDsdtIsSavedDownToItsHeaderAlone) {
  const struct {
    const char *Name;
    UINT32 Length;
    UINT32 LengthField;
    bool IsSaved;
  } Cases[] = {
      {"its header alone", 36, 36, true},
      {"a Length one byte beyond readable memory", 40, 41, false},
      {"a Length that fills readable memory", 40, 40, true},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Firmware.ClearOutput();
    Volume.Files.clear();
    ExactBlock Dsdt = MakeTable("DSDT", Case.Length, 0x5A, PAGE_END);
    Store<UINT32>(Dsdt, 4, Case.LengthField);
    ExactBlock Fadt = MakeFadt(Address32(Dsdt));
    EXPECT_EQ(ReportFadt(Fadt), FadtLines(Fadt, AddressOf(Dsdt)));
    EXPECT_EQ(Saved(), Case.IsSaved ? Bytes(Dsdt) : std::vector<UINT8>());
    EXPECT_EQ(Volume.Files.count(u"dsdt.aml"), Case.IsSaved ? 1u : 0u);
  }
}

// A 64-bit firmware reads all of X_DSDT; IA32 cannot reach an X_DSDT at or
// above 4 GiB and must not follow its low 32 bits, which lead to a DSDT.
TEST_F(ReportTablesTest, OnlyX_DsdtAbove4GiBIsReadWhole) {
  ExactBlock Low = MakeDsdt(60, 0x11);
  ExactBlock Anywhere = MakeTable("DSDT", 70, 0x22);
  UINT64 High = WIDE_POINTERS ? AddressOf(Anywhere) : 0x100000000ULL | AddressOf(Low);
  ASSERT_GE(High, 0x100000000ULL);
  ExactBlock Fadt = MakeFadt(0, High);
  EXPECT_EQ(ReportFadt(Fadt), FadtLines(Fadt, High));
  EXPECT_EQ(Saved(), WIDE_POINTERS ? Bytes(Anywhere) : std::vector<UINT8>());
}

}  // namespace
