/*
 * Runs ReportMain against a fake firmware whose configuration table points at hand-built ACPI
 * tables, then compares the console text, whole or in part. The report goes from a configuration
 * entry to its RSDP, on to the XSDT and FADT, and ends at the DSDT, which is saved as dsdt.aml on
 * a fake volume. Tests build these blocks from the last to the first, because each needs the
 * address of the one it points to, and keep them alive until the checks are done.
 */
#include <gtest/gtest.h>

#include "firmware/files/SimpleFileSystem.h"
#include "acpi/Acpi.h"
#include "tests/host/AcpiBuilder.h"
#include "tests/host/FakeFileSystem.h"
#include "tests/host/FakeFirmware.h"
#include "tests/host/TestSupport.h"

namespace {

// Differs from the ACPI 1.0 GUID by one in the first field, so a comparison that ignored that
// field would take this entry for an ACPI one.
const EFI_GUID SmbiosGuid = {0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
// Differs from the ACPI 2.0 GUID in its last byte only.
const EFI_GUID NearAcpi20Guid = {0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x80}};

const char *Acpi20 = "8868E871-E4F1-11D3-BC22-0080C73C8881";
const char *Acpi10 = "EB9D2D30-2D88-11D3-9A16-0090273FC14D";

class ReportTest : public ::testing::Test {
 protected:
  FakeFirmware Firmware;
  // Only its address matters: it is a non-null table pointer for entries the report must pass
  // over.
  int Other = 0;

  int Run() { return ReportMain(0, nullptr); }

  // The address printed is that of the configuration entry itself, not of the table it points to.
  // Entry counts all entries, those that are not ACPI included.
  std::u16string FoundLine(const char *Guid, size_t Entry) {
    return Text("Found table:%s @[0x%llX]\r\n", Guid, Address(Firmware.ConfigurationEntry(Entry)));
  }

  // The lines of one revision-2 RSDP at Rsdp, up to its XSDT's header.
  std::u16string Rsdp2Lines(const ExactBlock &Rsdp, const ExactBlock &Xsdt) {
    // The fixed OEMID, RSDT address and length are what MakeRsdp gives by default, so these lines
    // fit only blocks that leave those fields alone.
    return Text("ROOT SYSTEM DESCRIPTION @[0x%llX]\r\n", Address(Rsdp.Data())) +
           u"Signature [RSD PTR ]\r\nRevision [2]\r\nOEMID [BOCHS ]\r\n"
           u"RSDT address= [0x7FE14A0], Length=[0x24]\r\n" +
           Text("XSDT address= [0x%llX]\r\n", Address(Xsdt.Data()));
  }
};

TEST_F(ReportTest, ATableWithoutAcpiEntriesPrintsNothing) {
  // The first run has no configuration table set by the test. Output is not cleared between the
  // runs, so the one check at the end covers both.
  EXPECT_EQ(Run(), 0);
  Firmware.SetConfigurationTable({{SmbiosGuid, &Other}, {NearAcpi20Guid, &Other}});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Firmware.Output(), u"");
}

TEST_F(ReportTest, ReportsAnAcpi20PointerAndWalksItsXsdt) {
  // An XSDT without entries is its 36-byte header alone, hence length 36 and counter 0.
  ExactBlock Xsdt = MakeXsdt({});
  ExactBlock Rsdp = MakeRsdp({.XsdtAddress = AddressOf(Xsdt)});
  Firmware.SetConfigurationTable({{EFI_ACPI_20_TABLE_GUID, Rsdp.Data()}});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Firmware.Output(), FoundLine(Acpi20, 0) + Rsdp2Lines(Rsdp, Xsdt) +
                                   u"Sign [XSDT]\r\nlength [36]\r\nCounter [0]\r\n");
}

TEST_F(ReportTest, ARevision0PointerIsReadOnlyWithinIts20Bytes) {
  // The 20-byte block makes any read of the longer form's fields fail.
  ExactBlock Rsdp = MakeRsdp({.OemId = "OVMF  ", .Revision = 0, .RsdtAddress = 0xABCDEF01});
  // The SMBIOS entry comes first, which puts the ACPI entry at index 1 in the expected line.
  Firmware.SetConfigurationTable({{SmbiosGuid, &Other}, {ACPI_TABLE_GUID, Rsdp.Data()}});
  EXPECT_EQ(Run(), 0);
  // Length 0x14 is the short form's 20 bytes. That form has no XSDT address, so the report prints
  // 0 and walks nothing.
  EXPECT_EQ(Firmware.Output(), FoundLine(Acpi10, 1) +
                                   Text("ROOT SYSTEM DESCRIPTION @[0x%llX]\r\n", Address(Rsdp.Data())) +
                                   u"Signature [RSD PTR ]\r\n"
                                   u"Revision [0]\r\n"
                                   u"OEMID [OVMF  ]\r\n"
                                   u"RSDT address= [0xABCDEF01], Length=[0x14]\r\n"
                                   u"XSDT address= [0x0]\r\n");
}

TEST_F(ReportTest, Revision1IsTheShortFormToo) {
  // The ACPI 2.0 GUID is used on purpose below: it must not turn a revision 1 pointer into the
  // long form.
  ExactBlock Rsdp = MakeRsdp({.Revision = 1});
  Firmware.SetConfigurationTable({{EFI_ACPI_20_TABLE_GUID, Rsdp.Data()}});
  Run();
  std::u16string Output = Firmware.Output();
  std::u16string Tail = u"Revision [1]\r\nOEMID [BOCHS ]\r\nRSDT address= [0x7FE14A0], "
                        u"Length=[0x14]\r\nXSDT address= [0x0]\r\n";
  // The report ends there: no XSDT walk.
  ASSERT_GE(Output.size(), Tail.size());
  EXPECT_EQ(Output.substr(Output.size() - Tail.size()), Tail);
}

TEST_F(ReportTest, EveryRevisionFrom2OnIsTheLongFormAndPrintsUnsigned) {
  // 0x80 and 0xFF would come out as -128 and -1 if the byte were taken as signed.
  const UINT8 Revisions[] = {2, 3, 0x7F, 0x80, 0xFF};
  for (UINT8 Revision : Revisions) {
    SCOPED_TRACE(Revision);
    ExactBlock Xsdt = MakeXsdt({});
    ExactBlock Rsdp = MakeRsdp({.Revision = Revision, .XsdtAddress = AddressOf(Xsdt)});
    Firmware.SetConfigurationTable({{EFI_ACPI_20_TABLE_GUID, Rsdp.Data()}});
    Run();
    std::u16string Output = Firmware.Output();
    EXPECT_NE(Output.find(Text("\r\nRevision [%u]\r\n", Revision)), std::u16string::npos);
    EXPECT_NE(Output.find(u"Length=[0x24]\r\n"), std::u16string::npos);
    EXPECT_NE(Output.find(u"\r\nSign [XSDT]\r\nlength [36]\r\nCounter [0]\r\n"), std::u16string::npos);
    // Without this, the next round's searches could match text from this one.
    Firmware.ClearOutput();
  }
}

TEST_F(ReportTest, TheLengthIsTheOneTheLongFormStates) {
  // The length is printed as the field states it, even when it is 0x14, the short form's size, or
  // far beyond the block. The XSDT address must follow in every case, so the length does not
  // choose the form.
  const UINT32 Lengths[] = {0x24, 0x14, 0x40, 0x12345678, 0xFFFFFFFF};
  for (UINT32 Length : Lengths) {
    SCOPED_TRACE(Length);
    ExactBlock Xsdt = MakeXsdt({});
    ExactBlock Rsdp = MakeRsdp({.Length = Length, .XsdtAddress = AddressOf(Xsdt)});
    Firmware.SetConfigurationTable({{EFI_ACPI_20_TABLE_GUID, Rsdp.Data()}});
    Run();
    EXPECT_NE(Firmware.Output().find(
                  Text("RSDT address= [0x7FE14A0], Length=[0x%X]\r\nXSDT address= [0x%llX]\r\n",
                       Length, Address(Xsdt.Data()))),
              std::u16string::npos);
    Firmware.ClearOutput();
  }
}

TEST_F(ReportTest, BothEntriesAreReportedInTableOrder) {
  ExactBlock Xsdt = MakeXsdt({});
  ExactBlock Rsdp1 = MakeRsdp({.Revision = 0});
  ExactBlock Rsdp2 = MakeRsdp({.XsdtAddress = AddressOf(Xsdt)});
  // The ACPI 2.0 entry comes first here and the 1.0 entry last, so a report that looked for one
  // GUID and then the other in a fixed order of 1.0 first would fail.
  Firmware.SetConfigurationTable({{EFI_ACPI_20_TABLE_GUID, Rsdp2.Data()},
                                  {SmbiosGuid, &Other},
                                  {ACPI_TABLE_GUID, Rsdp1.Data()}});
  EXPECT_EQ(Run(), 0);
  std::u16string Expected =
      FoundLine(Acpi20, 0) + Rsdp2Lines(Rsdp2, Xsdt) +
      u"Sign [XSDT]\r\nlength [36]\r\nCounter [0]\r\n" + FoundLine(Acpi10, 2) +
      Text("ROOT SYSTEM DESCRIPTION @[0x%llX]\r\n", Address(Rsdp1.Data())) +
      u"Signature [RSD PTR ]\r\nRevision [0]\r\nOEMID [BOCHS ]\r\n"
      u"RSDT address= [0x7FE14A0], Length=[0x14]\r\nXSDT address= [0x0]\r\n";
  EXPECT_EQ(Firmware.Output(), Expected);
}

TEST_F(ReportTest, TheRevisionNotTheGuidDecidesTheForm) {
  ExactBlock Xsdt = MakeXsdt({});
  ExactBlock Rsdp = MakeRsdp({.XsdtAddress = AddressOf(Xsdt)});
  // A default, revision 2 pointer is filed under the ACPI 1.0 GUID, yet all the long form's lines
  // and the XSDT walk are expected.
  Firmware.SetConfigurationTable({{ACPI_TABLE_GUID, Rsdp.Data()}});
  Run();
  EXPECT_EQ(Firmware.Output(), FoundLine(Acpi10, 0) + Rsdp2Lines(Rsdp, Xsdt) +
                                   u"Sign [XSDT]\r\nlength [36]\r\nCounter [0]\r\n");
}

TEST_F(ReportTest, AnXsdtAddressWhereNoneCanBeEndsItsReport) {
  ExactBlock Xsdt = MakeXsdt({});
  for (unsigned long long XsdtAddress : UnreachableAddresses(Xsdt)) {
    SCOPED_TRACE(XsdtAddress);
    ExactBlock Rsdp = MakeRsdp({.XsdtAddress = XsdtAddress});
    Firmware.SetConfigurationTable({{EFI_ACPI_20_TABLE_GUID, Rsdp.Data()}});
    Run();
    std::u16string Output = Firmware.Output();
    // The tail ends with the address line, so any line about the XSDT after it makes the
    // comparison fail.
    std::u16string Tail = Text("Length=[0x24]\r\nXSDT address= [0x%llX]\r\n", XsdtAddress);
    // With a shorter output the subtraction below would wrap around and substr would throw, so the
    // test stops here first.
    ASSERT_GE(Output.size(), Tail.size());
    EXPECT_EQ(Output.substr(Output.size() - Tail.size()), Tail);
    Firmware.ClearOutput();
  }
}

TEST_F(ReportTest, BothEntriesWalkTheirXsdtsAndSaveTheDsdtTwice) {
  FakeVolume Volume;
  Firmware.SetLocateResult(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, EFI_SUCCESS, Volume.Protocol());
  ExactBlock Dsdt = MakeDsdt(0x200);
  // The FADT takes the DSDT's address in 32 bits here.
  ExactBlock Fadt = MakeFadt(Address32(Dsdt));
  ExactBlock Xsdt = MakeXsdt({AddressOf(Fadt)});
  ExactBlock Rsdp1 = MakeRsdp({.XsdtAddress = AddressOf(Xsdt)});
  ExactBlock Rsdp2 = MakeRsdp({.XsdtAddress = AddressOf(Xsdt)});
  Firmware.SetConfigurationTable({{ACPI_TABLE_GUID, Rsdp1.Data()}, {EFI_ACPI_20_TABLE_GUID, Rsdp2.Data()}});
  EXPECT_EQ(Run(), 0);

  // One 8-byte entry after the 36-byte header gives length 44 and counter 1.
  std::u16string Walk = u"Sign [XSDT]\r\nlength [44]\r\nCounter [1]\r\n" +
                        Text("0: [FACP] @[%llX]\r\nDSDT table @[%llX]\r\n", Address(Fadt.Data()),
                             Address(Dsdt.Data()));
  std::u16string Output = Firmware.Output();
  size_t First = Output.find(Walk);
  ASSERT_NE(First, std::u16string::npos);
  // The search resumes behind the first match, so the same text cannot count twice.
  EXPECT_NE(Output.find(Walk, First + Walk.size()), std::u16string::npos);
  // The first entry's walk must be finished before the second entry is announced.
  EXPECT_LT(First, Output.find(FoundLine(Acpi20, 1)));
  // The file system is looked up once for each DSDT saved.
  EXPECT_EQ(Firmware.LocateCalls(), 2u);
  // After two saves the file must still hold exactly one DSDT, so the second must not append to
  // the first.
  EXPECT_EQ(Volume.Files.at(u"dsdt.aml"), std::vector<UINT8>(Dsdt.Data(), Dsdt.Data() + Dsdt.Size()));
}

TEST_F(ReportTest, TablesAtAnyByteAddressAreReadAndSaved) {
  // The offsets move all four tables off their natural alignment, so fields have to be read in a
  // way that does not rely on it.
  for (size_t Offset : {1, 2, 3, 5, 7}) {
    SCOPED_TRACE(Offset);
    // A fresh volume for each round keeps a file saved earlier from satisfying the check.
    FakeVolume Volume;
    Firmware.SetLocateResult(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, EFI_SUCCESS, Volume.Protocol());
    ExactBlock Dsdt = MakeDsdt(0x95, 0x5A, Offset);
    ExactBlock Fadt = MakeFadt(Address32(Dsdt), 0, 276, {.Offset = Offset});
    // The same FADT is listed twice: two 8-byte entries after 36 bytes give length 52 and counter
    // 2, and the DSDT is reported under both indexes.
    ExactBlock Xsdt = MakeXsdt({AddressOf(Fadt), AddressOf(Fadt)}, 0, -1, {.Offset = Offset});
    ExactBlock Rsdp = MakeRsdp({.XsdtAddress = AddressOf(Xsdt)}, {.Offset = Offset});
    Firmware.SetConfigurationTable({{EFI_ACPI_20_TABLE_GUID, Rsdp.Data()}});
    Firmware.ClearOutput();
    EXPECT_EQ(Run(), 0);

    std::u16string Entry = Text("[FACP] @[%llX]\r\nDSDT table @[%llX]\r\n", Address(Fadt.Data()),
                                Address(Dsdt.Data()));
    EXPECT_EQ(Firmware.Output(), FoundLine(Acpi20, 0) + Rsdp2Lines(Rsdp, Xsdt) +
                                     u"Sign [XSDT]\r\nlength [52]\r\nCounter [2]\r\n0: " + Entry +
                                     u"1: " + Entry);
    EXPECT_EQ(Volume.Files.at(u"dsdt.aml"),
              std::vector<UINT8>(Dsdt.Data(), Dsdt.Data() + Dsdt.Size()));
  }
}

TEST_F(ReportTest, WithWidePointersTablesAbove4GiBAreReadAndSaved) {
  if (!WIDE_POINTERS) GTEST_SKIP() << "IA32 reaches nothing above 4 GiB";
  FakeVolume Volume;
  Firmware.SetLocateResult(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, EFI_SUCCESS, Volume.Protocol());
  // As the ARM virt machine with 6 GiB has them: DSDT 0, only X_DSDT.
  ExactBlock Dsdt = MakeTable("DSDT", 0x300);
  // The 32-bit DSDT address is 0 and the second argument carries the 64-bit one, which the report
  // must then use.
  ExactBlock Fadt = MakeFadt(0, AddressOf(Dsdt));
  ExactBlock Xsdt = MakeXsdt({AddressOf(Fadt)});
  ExactBlock Rsdp = MakeRsdp({.XsdtAddress = AddressOf(Xsdt)});
  Firmware.SetConfigurationTable({{EFI_ACPI_20_TABLE_GUID, Rsdp.Data()}});
  // Confirms the setup before the run: with blocks below 4 GiB, a pointer cut to 32 bits would
  // still work and the test would prove nothing.
  for (const ExactBlock *Block : {&Dsdt, &Fadt, &Xsdt, &Rsdp}) {
    ASSERT_GT(AddressOf(*Block), 0xFFFFFFFFULL);
  }
  ASSERT_GT(Address(Firmware.ConfigurationEntry(0)), 0xFFFFFFFFULL);
  EXPECT_EQ(Run(), 0);

  EXPECT_EQ(Firmware.Output(), FoundLine(Acpi20, 0) + Rsdp2Lines(Rsdp, Xsdt) +
                                   u"Sign [XSDT]\r\nlength [44]\r\nCounter [1]\r\n" +
                                   Text("0: [FACP] @[%llX]\r\nDSDT table @[%llX]\r\n",
                                        Address(Fadt.Data()), Address(Dsdt.Data())));
  EXPECT_EQ(Volume.Files.at(u"dsdt.aml"), std::vector<UINT8>(Dsdt.Data(), Dsdt.Data() + Dsdt.Size()));
}

TEST_F(ReportTest, NamesStopAtAZeroByteAndKeepBytesAbove0x7F) {
  RsdpFields Fields;
  // The explicit length keeps the bytes after the zero; without it the string would end at the
  // zero.
  Fields.Signature = std::string("RS\xC4\0PTR ", 8);
  // The literal is split because B is a hexadecimal digit and would otherwise become part of the
  // \xE9 escape.
  Fields.OemId = std::string("A\xE9" "B\0CD", 6);
  Fields.Revision = 0;
  ExactBlock Rsdp = MakeRsdp(Fields);
  Firmware.SetConfigurationTable({{ACPI_TABLE_GUID, Rsdp.Data()}});
  Run();
  std::u16string Output = Firmware.Output();
  // Each byte becomes one 16-bit character of the same value, so 0xC4 must not be widened as a
  // negative number.
  EXPECT_NE(Output.find(u"Signature [RS\u00C4]\r\n"), std::u16string::npos) << "in " << Output.size();
  EXPECT_NE(Output.find(u"OEMID [A\u00E9" u"B]\r\n"), std::u16string::npos);
}

TEST_F(ReportTest, ANameFillingAllItsBytesIsPrintedWhole) {
  // Neither name has a terminating zero, so reading has to stop at the field's width of 8 or 6
  // bytes instead of running into the next field.
  ExactBlock Rsdp = MakeRsdp({.Signature = "ABCDEFGH", .OemId = "\x80\xFF" "1234", .Revision = 0});
  Firmware.SetConfigurationTable({{ACPI_TABLE_GUID, Rsdp.Data()}});
  Run();
  std::u16string Output = Firmware.Output();
  EXPECT_NE(Output.find(u"Signature [ABCDEFGH]\r\n"), std::u16string::npos);
  EXPECT_NE(Output.find(u"OEMID [\u0080\u00FF" u"1234]\r\n"), std::u16string::npos);
}

TEST_F(ReportTest, ANullPointerIsReportedAndSkipped) {
  ExactBlock Rsdp = MakeRsdp({.Revision = 0});
  Firmware.SetConfigurationTable({{EFI_ACPI_20_TABLE_GUID, nullptr}, {ACPI_TABLE_GUID, Rsdp.Data()}});
  EXPECT_EQ(Run(), 0);
  // For the null entry only the address line with 0 appears, and the next entry's line follows at
  // once. The run still returns 0.
  std::u16string Expected = FoundLine(Acpi20, 0) + u"ROOT SYSTEM DESCRIPTION @[0x0]\r\n" +
                            FoundLine(Acpi10, 1) +
                            Text("ROOT SYSTEM DESCRIPTION @[0x%llX]\r\n", Address(Rsdp.Data()));
  EXPECT_EQ(Firmware.Output().substr(0, Expected.size()), Expected);
  EXPECT_NE(Firmware.Output().find(u"Length=[0x14]"), std::u16string::npos);
}

}  // namespace
