/*
 * Runs the whole capture on fake firmware and a fake volume and compares what it leaves behind:
 * the console text, the dump, the files and the status it returns. A test builds tables in memory,
 * links them by address from a root pointer through an XSDT, RSDT or FADT, publishes the pointer
 * and starts the run; the blocks must stay alive until it ends. The expected text is joined in the
 * order in which the tables are found, so that order is checked with it: root pointers, the tables
 * they name, the tables those list, and what a FADT names. Tests with several cases put a new
 * volume in place for each and call CaptureMain themselves, so they check its handles themselves
 * too.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "acpi/Acpi.h"
#include "firmware/files/SimpleFileSystem.h"
#include "tests/host/AcpiBuilder.h"
#include "tests/host/CaptureSupport.h"
#include "tests/host/FakeFileSystem.h"
#include "tests/host/FakeFirmware.h"
#include "tests/host/TestSupport.h"

namespace {

TEST_F(CaptureTest, SavesEveryTableInDumpAndFilesAndSaysSo) {
  ExactBlock Dsdt = MakeDsdt(300);
  ExactBlock Facs = MakeFacs(64);
  // The DSDT is named by both of its fields, with one address, and must be saved once. The FACS is
  // named by the 32-bit field alone, its 64-bit one being zero.
  ExactBlock Fadt = MakeFullFadt(Address32(Dsdt), AddressOf(Dsdt), Address32(Facs), 0);
  ExactBlock Apic = MakeTable("APIC", 120);
  ExactBlock Xsdt = MakeValidXsdt({AddressOf(Fadt), AddressOf(Apic)});
  ExactBlock Rsdp = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Xsdt)});
  Publish({&Rsdp});

  EXPECT_EQ(Run(), EFI_SUCCESS);
  // The APIC table stands before the DSDT, although the FADT that names the DSDT was read first:
  // what the XSDT lists goes before what a listed table leads to.
  EXPECT_EQ(Firmware.Output(), RsdpLine(Rsdp, "rsdp.dat") + Line(Xsdt, "xsdt.dat") +
                                   Line(Fadt, "facp.dat") + Line(Apic, "apic.dat") +
                                   Line(Dsdt, "dsdt.dat") + FacsLine(Facs, "facs.dat") +
                                   StateLines() + SavedLine(6, "\\acpi\\1"));
  EXPECT_EQ(AsText(File(u"acpidump.txt")),
            Dump(Rsdp) + Dump(Xsdt) + Dump(Fadt) + Dump(Apic) + Dump(Dsdt) + Dump(Facs));
  // Nine files for the six tables of the closing line. The dump, firmware.txt and memmap.txt make
  // up the rest and are not in that count.
  EXPECT_EQ(FilesIn(u"acpi\\1"), (Names{u"acpidump.txt", u"rsdp.dat", u"xsdt.dat", u"facp.dat",
                                        u"apic.dat", u"dsdt.dat", u"facs.dat", u"firmware.txt", u"memmap.txt"}));
  EXPECT_EQ(File(u"rsdp.dat"), Bytes(Rsdp));
  EXPECT_EQ(File(u"xsdt.dat"), Bytes(Xsdt));
  EXPECT_EQ(File(u"facp.dat"), Bytes(Fadt));
  EXPECT_EQ(File(u"apic.dat"), Bytes(Apic));
  EXPECT_EQ(File(u"dsdt.dat"), Bytes(Dsdt));
  EXPECT_EQ(File(u"facs.dat"), Bytes(Facs));
  // The set is compared as a whole, so a further folder anywhere on the volume would fail the
  // test.
  EXPECT_EQ(Volume.Folders, (Names{u"acpi", u"acpi\\1"}));
}

// Guards the buffering. The content of the dump would be the same if each row were written on its
// own, so the sizes of the writes have to be looked at as well.
TEST_F(CaptureTest, TheDumpWritesInLargePieces) {
  std::vector<ExactBlock> Tables;
  std::vector<unsigned long long> Entries;
  for (int Index = 0; Index < 40; Index++) {
    // Pages of their own: heap blocks that span pages would make the fake's
    // map list overlapping regions, which no firmware does.
    Tables.push_back(MakeTable("SSDT", 4000, (UINT8)Index, {.AtPageEnd = true}));
    Entries.push_back(AddressOf(Tables.back()));
  }
  ExactBlock Xsdt = MakeValidXsdt(Entries);
  ExactBlock Rsdp = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Xsdt)});
  Publish({&Rsdp});

  EXPECT_EQ(Run(), EFI_SUCCESS);
  std::string Expected = Dump(Rsdp) + Dump(Xsdt);
  for (const ExactBlock &Table : Tables) Expected += Dump(Table);
  EXPECT_EQ(AsText(File(u"acpidump.txt")), Expected);
  // About 750 KiB of text: every write but the last fills most of the
  // 64 KiB buffer.
  std::vector<size_t> DumpWrites;
  bool InDump = false;
  for (const std::string &Call : Volume.Calls) {
    // A write in the log is followed by its size, not by a path, so it is put down to the file
    // opened last. Opening acpidump.txt turns the flag on, and opening anything else turns it off.
    if (Call.rfind("Open ", 0) == 0) InDump = Call.find("acpidump.txt") != std::string::npos;
    if (InDump && Call.rfind("Write ", 0) == 0) DumpWrites.push_back(std::stoul(Call.substr(6)));
  }
  // The last write may be of any size. If there were just one, the loop below would compare
  // nothing and the test would pass without showing a thing.
  ASSERT_GE(DumpWrites.size(), 2u);
  size_t Written = 0;
  for (size_t Index = 0; Index < DumpWrites.size(); Index++) {
    if (Index + 1 < DumpWrites.size()) {
      // A line is kept whole, so the buffer may go out with a little room left. More than 0x10000
      // - 80 = 65456 bytes means that at most 79 of the 65536 were left free.
      EXPECT_GT(DumpWrites[Index], 0x10000u - 80) << Index;
    }
    Written += DumpWrites[Index];
  }
  // The writes add up to the text exactly, so no part of it went out twice or was written over
  // later.
  EXPECT_EQ(Written, Expected.size());
  EXPECT_EQ(File(u"ssdt40.dat"), Bytes(Tables.back()));
}

// Rows of the dump, against the printf formats: the table's own bytes vary.
TEST_F(CaptureTest, RowsFollowTheAcpidumpFormat) {
  // Each case is one table of Length bytes, with the bytes at the given offsets replaced. A row
  // shows 16 bytes: 48 gives three rows, 41 two and one of 9 bytes, 49 three and one of a single
  // byte. The edge values at 40 to 45 all lie in the third row, from 32 to 47. 0x10011 gives a
  // full row at 0x10000 and one byte at 0x10010, where the offset needs a fifth digit.
  const struct {
    const char *Name;
    UINT32 Length;
    std::vector<std::pair<size_t, UINT8>> Bytes;
  } Cases[] = {
      {"whole rows only", 48, {}},
      {"a short last row", 41, {}},
      {"one byte in the last row", 49, {}},
      {"the ASCII column's edges", 64, {{40, 0x1F}, {41, 0x20}, {42, 0x7E}, {43, 0x7F}, {44, 0x00}, {45, 0xFF}}},
      {"offsets past 0xFFFF", 0x10011, {}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    FakeVolume CaseVolume;
    Firmware.InstallProtocol(Disk, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, CaseVolume.Protocol());
    ExactBlock Table = MakeTable("OEMT", Case.Length);
    // The bytes are changed after the table was made, so its checksum may no longer be right. That
    // does not matter here: the console line is not compared, and neither the dump nor the file
    // depends on it.
    for (const auto &[Offset, Byte] : Case.Bytes) Table.Data()[Offset] = Byte;
    ExactBlock Xsdt = MakeValidXsdt({AddressOf(Table)});
    ExactBlock Rsdp = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Xsdt)});
    Publish({&Rsdp});

    EXPECT_EQ(CaptureMain(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
    // A missing file makes at() throw, which GoogleTest reports as a failure of this test.
    std::string Dumped = AsText(CaseVolume.Files.at(u"acpi\\1\\acpidump.txt"));
    std::string Expected = Dump(Rsdp) + Dump(Xsdt) + Dump(Table);
    EXPECT_EQ(Dumped, Expected);
    EXPECT_EQ(CaseVolume.Files.at(u"acpi\\1\\oemt.dat"), Bytes(Table));
    EXPECT_EQ(CaseVolume.HandlesStillOpen(), 0u);
    Firmware.ClearOutput();
  }
}

// File names as acpixtract gives them for the dump: lower case, numbered
// when a name occurs more than once, from characters that name a plain file.
TEST_F(CaptureTest, FileNamesFollowTheSignatures) {
  // The two lists run in parallel: the table with the first signature must end up in the first
  // file. Two signatures that give the same file name share one row of numbers, as A/BC and A\BC
  // do once both have become a_bc. The signature with a zero byte is given with its length of 4,
  // since it would otherwise end at that byte.
  const struct {
    std::vector<std::string> Signatures;
    std::vector<const char16_t *> Files;
  } Cases[] = {
      {{"SSDT"}, {u"ssdt.dat"}},
      {{"SSDT", "SSDT", "APIC", "SSDT"}, {u"ssdt1.dat", u"ssdt2.dat", u"apic.dat", u"ssdt3.dat"}},
      {{"ASF!", "OEM1", "X_Y-"}, {u"asf!.dat", u"oem1.dat", u"x_y-.dat"}},
      // Path separators, dots, blanks and other bytes become '_'.
      {{"A/BC", "A\\BC", std::string("..\0\x01", 4)}, {u"a_bc1.dat", u"a_bc2.dat", u"____.dat"}},
      // acpixtract's numbers go by the dump's headers, where case is one.
      {{"SsDt", "SSDT"}, {u"ssdt1.dat", u"ssdt2.dat"}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Signatures.front());
    FakeVolume CaseVolume;
    Firmware.InstallProtocol(Disk, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, CaseVolume.Protocol());
    std::vector<ExactBlock> Tables;
    std::vector<unsigned long long> Entries;
    for (const std::string &Signature : Case.Signatures) {
      Tables.push_back(MakeTable(Signature, 40));
      Entries.push_back(AddressOf(Tables.back()));
    }
    ExactBlock Xsdt = MakeValidXsdt(Entries);
    ExactBlock Rsdp = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Xsdt)});
    Publish({&Rsdp});

    EXPECT_EQ(CaptureMain(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
    for (size_t Index = 0; Index < Tables.size(); Index++) {
      // The content is compared under the name, so numbers given in the wrong order would show.
      // The tables must differ for that, and their signatures or addresses alone would not tell
      // two SSDTs apart.
      EXPECT_EQ(CaseVolume.Files.at(std::u16string(u"acpi\\1\\") + Case.Files[Index]),
                Bytes(Tables[Index]))
          << Narrow(Case.Files[Index]);
    }
    // The five others are rsdp.dat, xsdt.dat, acpidump.txt, firmware.txt and memmap.txt. Two
    // tables written to one file would make the total too small.
    EXPECT_EQ(CaseVolume.Files.size(), Tables.size() + 5);
    Firmware.ClearOutput();
  }
}

TEST_F(CaptureTest, TablesTheXsdtAndRsdtBothListAreSavedOnce) {
  ExactBlock Dsdt = MakeDsdt(80);
  // Below 4 GiB, because the RSDT's entries are 32 bits wide and must be able to name the same
  // blocks as the XSDT's.
  ExactBlock Fadt = MakeFadt(Address32(Dsdt), AddressOf(Dsdt), 276, {.Below4GiB = true});
  ExactBlock Hpet = MakeTable("HPET", 56, 0x5A, {.Below4GiB = true});
  ExactBlock Xsdt = MakeValidXsdt({AddressOf(Fadt), AddressOf(Hpet)});
  ExactBlock Rsdt = MakeRsdt({Address32(Fadt), Address32(Hpet)});
  ExactBlock Rsdp = MakeValidRsdp({.RsdtAddress = Address32(Rsdt), .XsdtAddress = AddressOf(Xsdt)});
  Publish({&Rsdp});

  EXPECT_EQ(Run(), EFI_SUCCESS);
  // The XSDT goes before the RSDT, and both before the tables they list. Two of the six are the
  // lists themselves. The FADT and the HPET, each met a second time through the RSDT, get no
  // second line and no number.
  EXPECT_EQ(Firmware.Output(), RsdpLine(Rsdp, "rsdp.dat") + Line(Xsdt, "xsdt.dat") +
                                   Line(Rsdt, "rsdt.dat") + Line(Fadt, "facp.dat") +
                                   Line(Hpet, "hpet.dat") + Line(Dsdt, "dsdt.dat") +
                                   StateLines() + SavedLine(6, "\\acpi\\1"));
  EXPECT_EQ(AsText(File(u"acpidump.txt")),
            Dump(Rsdp) + Dump(Xsdt) + Dump(Rsdt) + Dump(Fadt) + Dump(Hpet) + Dump(Dsdt));
}

TEST_F(CaptureTest, ARevision0PointerUnderTheAcpi20GuidLeadsToItsRsdtOnly) {
  // Both DSDT fields are zero, so the chain ends at this table.
  ExactBlock Facp = MakeFadt(0, 0, 116, {.Below4GiB = true});
  ExactBlock Rsdt = MakeRsdt({Address32(Facp)});
  // A revision-0 pointer has 20 bytes: whatever lies behind is not read.
  ExactBlock Rsdp = MakeValidRsdp({.Revision = 0, .RsdtAddress = Address32(Rsdt)});
  Publish({&Rsdp});

  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Output(), RsdpLine(Rsdp, "rsdp.dat") + Line(Rsdt, "rsdt.dat") +
                                   Line(Facp, "facp.dat") + StateLines() + SavedLine(3, "\\acpi\\1"));
  // The file has the 20 bytes of the old layout, not the 36 of the later one.
  EXPECT_EQ(File(u"rsdp.dat").size(), 20u);
  EXPECT_EQ(AsText(File(u"acpidump.txt")), Dump(Rsdp) + Dump(Rsdt) + Dump(Facp));
}

// A root pointer counts once per address, however many entries of the configuration table name it.
// New is entered twice and saved once, and the RSDT that both pointers name is saved once as well.
TEST_F(CaptureTest, EveryDistinctRootPointerIsSavedUnderEitherGuid) {
  // Both lists are empty, so the two root pointers and the two lists are all there is to save:
  // four.
  ExactBlock Rsdt = MakeRsdt({});
  ExactBlock Xsdt = MakeValidXsdt({});
  ExactBlock Old = MakeValidRsdp({.Revision = 0, .RsdtAddress = Address32(Rsdt)});
  ExactBlock New = MakeValidRsdp({.RsdtAddress = Address32(Rsdt), .XsdtAddress = AddressOf(Xsdt)});
  Firmware.SetConfigurationTable({{ACPI_TABLE_GUID, Old.Data()},
                                  {EFI_ACPI_20_TABLE_GUID, New.Data()},
                                  {EFI_ACPI_20_TABLE_GUID, New.Data()}});

  EXPECT_EQ(Run(), EFI_SUCCESS);
  // Root pointers are printed before any table. The RSDT then stands before the XSDT, unlike where
  // one pointer names both, because Old comes first and leads to it.
  EXPECT_EQ(Firmware.Output(), RsdpLine(Old, "rsdp1.dat") + RsdpLine(New, "rsdp2.dat") +
                                   Line(Rsdt, "rsdt.dat") + Line(Xsdt, "xsdt.dat") +
                                   StateLines() + SavedLine(4, "\\acpi\\1"));
  EXPECT_EQ(File(u"rsdp1.dat"), Bytes(Old));
  EXPECT_EQ(File(u"rsdp2.dat"), Bytes(New));
}

TEST_F(CaptureTest, DsdtAndXDsdtThatDifferAreBothSaved) {
  ExactBlock Dsdt = MakeDsdt(60, 0x11);
  ExactBlock XDsdt = MakeDsdt(70, 0x22);
  // Made by the same call, so that the two FACS need not differ in content. They are two because
  // their addresses differ.
  ExactBlock Facs = MakeFacs(64);
  ExactBlock XFacs = MakeFacs(64);
  ExactBlock Fadt =
      MakeFullFadt(Address32(Dsdt), AddressOf(XDsdt), Address32(Facs), AddressOf(XFacs));
  ExactBlock Xsdt = MakeValidXsdt({AddressOf(Fadt)});
  ExactBlock Rsdp = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Xsdt)});
  Publish({&Rsdp});

  EXPECT_EQ(Run(), EFI_SUCCESS);
  // X_DSDT before DSDT, X_FIRMWARE_CTRL before FIRMWARE_CTRL.
  EXPECT_EQ(Firmware.Output(), RsdpLine(Rsdp, "rsdp.dat") + Line(Xsdt, "xsdt.dat") +
                                   Line(Fadt, "facp.dat") + Line(XDsdt, "dsdt1.dat") +
                                   Line(Dsdt, "dsdt2.dat") + FacsLine(XFacs, "facs1.dat") +
                                   FacsLine(Facs, "facs2.dat") + StateLines() + SavedLine(7, "\\acpi\\1"));
  // Numbers follow the order of reading: the table named by the 64-bit field is 1 and the one
  // named by the 32-bit field is 2. The lengths of 70 and 60 bytes would show a swap.
  EXPECT_EQ(File(u"dsdt1.dat"), Bytes(XDsdt));
  EXPECT_EQ(File(u"dsdt2.dat"), Bytes(Dsdt));
  EXPECT_EQ(File(u"facs1.dat"), Bytes(XFacs));
  EXPECT_EQ(File(u"facs2.dat"), Bytes(Facs));
}

// Covers both kinds of line, that of a plain table with its one checksum and that of the root
// pointer with two. A right table beside the wrong one shows that the verdict is given for each by
// itself.
TEST_F(CaptureTest, ChecksumLinesShowTheStoredAndTheExpectedByte) {
  ExactBlock Right = MakeTable("SSDT", 50);
  ExactBlock Wrong = MakeTable("OEMW", 50);
  UINT8 Expected = Wrong.Data()[9];
  // The right byte is kept in Expected before it is overwritten. The cast wraps the sum to a byte:
  // 0xF0 + 0x21 is stored as 0x11.
  Wrong.Data()[9] = (UINT8)(Expected + 0x21);
  ExactBlock Xsdt = MakeValidXsdt({AddressOf(Right), AddressOf(Wrong)});
  // Both checksums put off their right bytes by fixed amounts: stored bytes
  // of fixed values would be right for one address in 256.
  ExactBlock Rsdp = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Xsdt)});
  UINT8 Rsdp20 = Rsdp.Data()[8];
  Rsdp.Data()[8] = (UINT8)(Rsdp20 + 0x21);
  // The extended checksum covers byte 8 as well.
  UINT8 Rsdp36 = (UINT8)(Rsdp.Data()[32] - 0x21);
  Rsdp.Data()[32] = (UINT8)(Rsdp36 + 0x42);
  Publish({&Rsdp});

  EXPECT_EQ(Run(), EFI_SUCCESS);
  // The arguments are cast to a byte as the stored values were. Without that, a sum past 0xFF
  // would print as three digits, and the test would fail for some addresses and pass for others.
  EXPECT_EQ(Firmware.Output(),
            Text("RSDP @ 0x%016llX, length 0x24, checksum 0x%02X wrong, 0x%02X expected, "
                 "extended checksum 0x%02X wrong, 0x%02X expected: rsdp.dat\r\n",
                 AddressOf(Rsdp), (UINT8)(Rsdp20 + 0x21), Rsdp20, (UINT8)(Rsdp36 + 0x42),
                 Rsdp36) +
                Line(Xsdt, "xsdt.dat") + Line(Right, "ssdt.dat") +
                Text("OEMW @ 0x%016llX, length 0x32, checksum 0x%02X wrong, 0x%02X expected: "
                     "oemw.dat\r\n",
                     AddressOf(Wrong), (UINT8)(Expected + 0x21), Expected) +
                StateLines() + SavedLine(4, "\\acpi\\1"));
  // A wrong checksum is the firmware's: the table is saved as it is.
  EXPECT_EQ(File(u"oemw.dat"), Bytes(Wrong));
}

// The table with the product key is read, checked and counted like others, but its bytes must stay
// out of the dump, which is the file people pass on.
TEST_F(CaptureTest, TheMsdmIsSavedOnlyInItsOwnFile) {
  ExactBlock Msdm = MakeTable("MSDM", 85);
  // The 29 characters start at offset 56 and end at 85, the length of the table, so there is no
  // room for a terminating zero and none is copied.
  std::memcpy(Msdm.Data() + 56, "ABCDE-FGHIJ-KLMNO-PQRST-UVWXY", 29);
  ExactBlock Apic = MakeTable("APIC", 40);
  ExactBlock Xsdt = MakeValidXsdt({AddressOf(Msdm), AddressOf(Apic)});
  ExactBlock Rsdp = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Xsdt)});
  Publish({&Rsdp});
  // The key changes the sum: the checksum is made right again.
  UINT8 Checksum = (UINT8)(Msdm.Data()[9] - Sum(Msdm.Data(), 85));
  Msdm.Data()[9] = Checksum;

  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Output(),
            RsdpLine(Rsdp, "rsdp.dat") + Line(Xsdt, "xsdt.dat") +
                Text("MSDM @ 0x%016llX, length 0x55, checksum 0x%02X right: msdm.dat only (the "
                     "Windows product key: not in acpidump.txt)\r\n",
                     AddressOf(Msdm), Checksum) +
                Line(Apic, "apic.dat") + StateLines() + SavedLine(4, "\\acpi\\1"));
  // The dump goes straight from the XSDT to the APIC table. The closing line still counts four,
  // since the MSDM has a file of its own.
  EXPECT_EQ(AsText(File(u"acpidump.txt")), Dump(Rsdp) + Dump(Xsdt) + Dump(Apic));
  EXPECT_EQ(File(u"msdm.dat"), Bytes(Msdm));
}

TEST_F(CaptureTest, TablesThatCannotBeReadAreListedWithTheReasonAndNotSaved) {
  // Pages of their own that the memory map leaves out, or that end with the block.
  ExactBlock Hole = MakeTable("HOLE", 40, 0x5A, {.AtPageEnd = true, .Unlisted = true});
  ExactBlock Short = MakeTable("SHRT", 20);
  ExactBlock Runaway = MakeTable("RUNS", 40, 0x5A, {.AtPageEnd = true});
  // The header is fine and gives the name and the length, but 0x10000 bytes from here leave the
  // page on which the 40 bytes end.
  Store<UINT32>(Runaway, 4, 0x10000);
  // Unlike one at a page's end, this FACS can be read for its 64 header bytes. It is refused for
  // the length it states, 40 or 0x28, and the line says so.
  ExactBlock FacsShort = MakeFacs(40);
  ExactBlock FacsHole = MakeFacs(64, {.AtPageEnd = true, .Unlisted = true});
  // The 64-bit field holds the unreadable FACS and is followed first, so its line comes before
  // that of the short one.
  ExactBlock Fadt = MakeFullFadt(0, 0, Address32(FacsShort), AddressOf(FacsHole));
  ExactBlock Xsdt = MakeValidXsdt({AddressOf(Hole), AddressOf(Short), AddressOf(Runaway), AddressOf(Fadt)});
  ExactBlock Rsdp = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Xsdt)});
  Publish({&Rsdp});

  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Output(),
            RsdpLine(Rsdp, "rsdp.dat") + Line(Xsdt, "xsdt.dat") +
                Text("???? @ 0x%016llX, not saved: header unreadable\r\n", AddressOf(Hole)) +
                Text("SHRT @ 0x%016llX, length 0x14, not saved: length short of its header\r\n",
                     AddressOf(Short)) +
                Text("RUNS @ 0x%016llX, length 0x10000, not saved: runs into unreadable memory\r\n",
                     AddressOf(Runaway)) +
                Line(Fadt, "facp.dat") +
                Text("???? @ 0x%016llX, not saved: header unreadable\r\n", AddressOf(FacsHole)) +
                Text("FACS @ 0x%016llX, length 0x28, not saved: length short of its header\r\n",
                     AddressOf(FacsShort)) +
                StateLines() + SavedLine(3, "\\acpi\\1"));
  // Nothing is left behind for a refused table, not even an empty file. Those saved are the root
  // pointer, the XSDT and the FADT.
  EXPECT_EQ(FilesIn(u"acpi\\1"), (Names{u"acpidump.txt", u"rsdp.dat", u"xsdt.dat", u"facp.dat", u"firmware.txt", u"memmap.txt"}));
}

TEST_F(CaptureTest, EachRunTakesTheFirstFolderNumberNotYetThere) {
  // Folders 1 and 2 and a file called 3 are taken, so the run must go to 4. The content of the
  // earlier files is compared afterwards, to show that nothing was written over.
  Volume.Folders = {u"acpi", u"acpi\\1", u"acpi\\2"};
  Volume.Files[u"acpi\\1\\dsdt.dat"] = {1, 2, 3};
  Volume.Files[u"acpi\\3"] = {4};  // a file takes the number too
  ExactBlock Xsdt = MakeValidXsdt({});
  ExactBlock Rsdp = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Xsdt)});
  Publish({&Rsdp});

  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Output(), RsdpLine(Rsdp, "rsdp.dat") + Line(Xsdt, "xsdt.dat") +
                                   StateLines() + SavedLine(2, "\\acpi\\4"));
  EXPECT_EQ(FilesIn(u"acpi\\4"), (Names{u"acpidump.txt", u"rsdp.dat", u"xsdt.dat", u"firmware.txt", u"memmap.txt"}));
  EXPECT_EQ(Volume.Files.at(u"acpi\\1\\dsdt.dat"), (std::vector<UINT8>{1, 2, 3}));
  EXPECT_EQ(Volume.Files.at(u"acpi\\3"), (std::vector<UINT8>{4}));
  EXPECT_EQ(FilesIn(u"acpi\\1"), (Names{u"dsdt.dat"}));
  // Existing numbers are probed read-only.
  EXPECT_EQ(Volume.Calls.at(1), "Open acpi 8000000000000003 10");
  // The first number is the mode and the second the attributes, both in hex. The folder acpi is
  // opened with create, write and read, and the directory attribute 0x10; acpi\1 with read alone,
  // so a probe cannot create what it looks for. The fixed positions also hold the order of the
  // calls: a further volume call before these moves them.
  EXPECT_EQ(Volume.Calls.at(3), "Open acpi\\1 1 0");

  // The next run goes on from there.
  Firmware.ClearOutput();
  EXPECT_EQ(Run(), EFI_SUCCESS);
  // Compares just the end of the output, as long as the expected line. The lines before it were
  // checked in the first run, and here the folder number is what changes.
  EXPECT_EQ(Firmware.Output().substr(Firmware.Output().size() - SavedLine(2, "\\acpi\\5").size()),
            SavedLine(2, "\\acpi\\5"));
}

// The numbers past one digit: 1-9 taken gives \acpi\10, 1-99 \acpi\100.
TEST_F(CaptureTest, FolderNumbersGoOnPastOneDigit) {
  ExactBlock Xsdt = MakeValidXsdt({});
  ExactBlock Rsdp = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Xsdt)});
  Publish({&Rsdp});
  for (int Taken : {9, 99}) {
    SCOPED_TRACE(Taken);
    // Setting the whole list drops the folder the last pass made. The loop then fills it up to
    // Taken without a gap, as the first free number would be used otherwise.
    Volume.Folders = {u"acpi"};
    for (int Number = 1; Number <= Taken; Number++) {
      Volume.Folders.insert(u"acpi\\" + Widen(std::to_string(Number)));
    }
    Firmware.ClearOutput();
    // The console names the folder with a leading backslash, while the fake volume's paths have
    // none. That is why the first character is cut off for FilesIn.
    std::string Next = "\\acpi\\" + std::to_string(Taken + 1);
    EXPECT_EQ(Run(), EFI_SUCCESS);
    EXPECT_EQ(Firmware.Output(), RsdpLine(Rsdp, "rsdp.dat") + Line(Xsdt, "xsdt.dat") +
                                     StateLines() + SavedLine(2, Next.c_str()));
    EXPECT_EQ(FilesIn(Widen(Next.substr(1))),
              (Names{u"acpidump.txt", u"rsdp.dat", u"xsdt.dat", u"firmware.txt", u"memmap.txt"}));
  }
}

// One row for each way the volume can fail. The tables are still listed in each of them, a failure
// is reported by path and status, and after a failed file the capture goes on with the next. The
// status of the run must be that of the failure, never success.
TEST_F(CaptureTest, AVolumeThatCannotTakeTheFilesSaysSoAndEndsWithItsStatus) {
  ExactBlock Ssdt = MakeTable("SSDT", 400);
  ExactBlock Xsdt = MakeValidXsdt({AddressOf(Ssdt)});
  ExactBlock Rsdp = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Xsdt)});
  Publish({&Rsdp});
  // These lines name the files even in cases where the writing then fails: they stand before the
  // state lines, and the failures come after both.
  std::u16string TableLines =
      RsdpLine(Rsdp, "rsdp.dat") + Line(Xsdt, "xsdt.dat") + Line(Ssdt, "ssdt.dat");
  // Where no folder could be made, no line names a file.
  std::u16string UnsavedLines =
      RsdpLine(Rsdp, nullptr) + Line(Xsdt, nullptr) + Line(Ssdt, nullptr);
  auto Failed = [](const char *Path, EFI_STATUS Status) {
    return Text("AcpiCapture: cannot write %s: status 0x%llX\r\n", Path, (unsigned long long)Status);
  };
  // The dump's size is worked out and not written as a number, because the cases set the free
  // space to just past it or just short of it.
  size_t DumpSize = Dump(Rsdp).size() + Dump(Xsdt).size() + Dump(Ssdt).size();

  // Arrange is a plain function pointer, so its lambdas cannot capture and are handed DumpSize.
  // With DumpSize + 36 + 10 bytes free, the dump and the root pointer's 36 bytes fit; the 10 left
  // are too few for the XSDT's 44. With a WriteLimit of 40, the root pointer is stored whole and
  // the XSDT is cut, which must be noticed from the size written and reported as a full volume. A
  // failed dump is not in the closing count, since it is no table.
  const struct {
    const char *Name;
    void (*Arrange)(FakeVolume &, size_t DumpSize);
    std::u16string Lines;
    EFI_STATUS Status;
  } Cases[] = {
      {"write-protected", [](FakeVolume &Volume, size_t) { Volume.ReadOnly = true; },
       UnsavedLines + StateLines(false) + Failed("\\acpi", EFI_WRITE_PROTECTED), EFI_WRITE_PROTECTED},
      {"write-protected with earlier runs",
       [](FakeVolume &Volume, size_t) {
         // With acpi and acpi\1 there already, the outcome must be the same as on an empty volume:
         // the failure is reported for \acpi, and not for some numbered folder.
         Volume.ReadOnly = true;
         Volume.Folders = {u"acpi", u"acpi\\1"};
       },
       UnsavedLines + StateLines(false) + Failed("\\acpi", EFI_WRITE_PROTECTED), EFI_WRITE_PROTECTED},
      {"full after the dump and the root pointer",
       [](FakeVolume &Volume, size_t DumpSize) { Volume.FreeBytes = DumpSize + 36 + 10; },
       TableLines + StateLines() + Failed("\\acpi\\1\\xsdt.dat", EFI_VOLUME_FULL) +
           Failed("\\acpi\\1\\ssdt.dat", EFI_VOLUME_FULL) +
           Failed("\\acpi\\1\\memmap.txt", EFI_VOLUME_FULL) +
           Failed("\\acpi\\1\\firmware.txt", EFI_VOLUME_FULL) + SavedLine(1, "\\acpi\\1"),
       EFI_VOLUME_FULL},
      // The dump's partial file is deleted, which leaves room for the tables.
      {"full before the dump's end",
       [](FakeVolume &Volume, size_t DumpSize) { Volume.FreeBytes = DumpSize - 1; },
       TableLines + StateLines() + Failed("\\acpi\\1\\acpidump.txt", EFI_VOLUME_FULL) + SavedLine(3, "\\acpi\\1"),
       EFI_VOLUME_FULL},
      {"writes that fail",
       [](FakeVolume &Volume, size_t) { Volume.WriteStatus = EFI_DEVICE_ERROR; },
       TableLines + StateLines() + Failed("\\acpi\\1\\acpidump.txt", EFI_DEVICE_ERROR) +
           Failed("\\acpi\\1\\rsdp.dat", EFI_DEVICE_ERROR) +
           Failed("\\acpi\\1\\xsdt.dat", EFI_DEVICE_ERROR) +
           Failed("\\acpi\\1\\ssdt.dat", EFI_DEVICE_ERROR) +
           Failed("\\acpi\\1\\memmap.txt", EFI_DEVICE_ERROR) +
           Failed("\\acpi\\1\\firmware.txt", EFI_DEVICE_ERROR) + SavedLine(0, "\\acpi\\1"),
       EFI_DEVICE_ERROR},
      {"writes that store less and say nothing",
       [](FakeVolume &Volume, size_t) { Volume.WriteLimit = 40; },
       TableLines + StateLines() + Failed("\\acpi\\1\\acpidump.txt", EFI_VOLUME_FULL) +
           Failed("\\acpi\\1\\xsdt.dat", EFI_VOLUME_FULL) +
           Failed("\\acpi\\1\\ssdt.dat", EFI_VOLUME_FULL) +
           Failed("\\acpi\\1\\memmap.txt", EFI_VOLUME_FULL) +
           Failed("\\acpi\\1\\firmware.txt", EFI_VOLUME_FULL) + SavedLine(1, "\\acpi\\1"),
       EFI_VOLUME_FULL},
      {"the volume does not open",
       [](FakeVolume &Volume, size_t) { Volume.OpenVolumeStatus = EFI_DEVICE_ERROR; },
       UnsavedLines + StateLines(false) + Failed("\\", EFI_DEVICE_ERROR), EFI_DEVICE_ERROR},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    FakeVolume CaseVolume;
    Firmware.InstallProtocol(Disk, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, CaseVolume.Protocol());
    Case.Arrange(CaseVolume, DumpSize);
    // Taken after Arrange, which may have put folders there. The write-protected cases must end
    // with exactly these and with no files.
    Names FoldersBefore = CaseVolume.Folders;
    Firmware.ClearOutput();

    EXPECT_EQ(CaptureMain(Firmware.ImageHandle, &Firmware.SystemTable), Case.Status);
    EXPECT_EQ(Firmware.Output(), Case.Lines);
    EXPECT_EQ(CaseVolume.HandlesStillOpen(), 0u);
    // Memory has to be given back on the failing ways out as well as on the good one.
    EXPECT_EQ(Firmware.PoolInUse(), 0u);
    if (CaseVolume.ReadOnly) {
      EXPECT_EQ(CaseVolume.Folders, FoldersBefore);
      EXPECT_TRUE(CaseVolume.Files.empty());
    }
  }
}

// Two kinds of firmware without ACPI: one with an empty configuration table and one whose single
// entry is something else. Both must end the same way, so an unknown GUID may not be taken for a
// root pointer.
TEST_F(CaptureTest, WithoutAcpiEntriesItSaysSoAndCreatesNothing) {
  // The ESRT: neither ACPI, nor SMBIOS, nor a device tree.
  const EFI_GUID Esrt = {0xB122A263, 0x3661, 0x4F68, {0x99, 0x29, 0x78, 0xF8, 0xB0, 0xD6, 0x21, 0x80}};
  // Gives the entry an address that is not null, so that it is passed over for its GUID and not
  // for a missing table.
  int Other = 0;
  const std::vector<EFI_CONFIGURATION_TABLE> Tables[] = {{}, {{Esrt, &Other}}};
  for (const auto &Entries : Tables) {
    Firmware.SetConfigurationTable(Entries);
    Firmware.ClearOutput();
    EXPECT_EQ(Run(), EFI_NOT_FOUND);
    EXPECT_EQ(Firmware.Output(),
              u"AcpiCapture: the firmware publishes no ACPI tables; nothing saved.\r\n");
    // The volume is not even opened, so a run that finds nothing leaves no empty folder.
    EXPECT_TRUE(Volume.Calls.empty());
  }
}

TEST_F(CaptureTest, WhenThePoolRunsOutNothingIsSavedAndNothingLeaks) {
  // More tables than the list first has room for, so that it grows.
  std::vector<ExactBlock> Tables;
  std::vector<unsigned long long> Entries;
  // With the XSDT and the root pointer this makes 72 entries in the list.
  MakeSsdts(70, Tables, Entries);
  ExactBlock Xsdt = MakeValidXsdt(Entries);
  ExactBlock Rsdp = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Xsdt)});
  Publish({&Rsdp});
  EXPECT_EQ(Run(), EFI_SUCCESS);
  // Counted in a run that succeeds, which gives the loop its bound: each allocation of such a run
  // then fails once.
  size_t Allocations = Firmware.PoolAllocations;
  // The memory map, the list three times, the output buffer.
  EXPECT_EQ(Allocations, 5u);

  for (size_t Left = 0; Left < Allocations; Left++) {
    SCOPED_TRACE(Left);
    FakeVolume CaseVolume;
    Firmware.InstallProtocol(Disk, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, CaseVolume.Protocol());
    // Left allocations succeed and the next one fails. At 0 that is the memory map, at 1 the list,
    // at 2 and 3 the list as it grows, and at 4 the output buffer. The growing cases matter most
    // for leaks, as the old list is still held when the new one is refused.
    Firmware.AllocationsLeft = Left;
    Firmware.ClearOutput();
    EXPECT_EQ(CaptureMain(Firmware.ImageHandle, &Firmware.SystemTable), EFI_OUT_OF_RESOURCES);
    // Without the map nothing can be read (FuzzFindingsTest has the rest).
    EXPECT_EQ(Firmware.Output(),
              Left == 0 ? Text("AcpiCapture: cannot read the memory map: status 0x%llX; nothing "
                               "saved.\r\n",
                               (unsigned long long)EFI_OUT_OF_RESOURCES)
                        : u"AcpiCapture: out of memory; nothing saved.\r\n");
    EXPECT_EQ(Firmware.PoolInUse(), 0u);
    // The volume is left alone until all memory is there, so a run that cannot finish makes no
    // folder and uses up no number.
    EXPECT_TRUE(CaseVolume.Calls.empty());
  }
}

}  // namespace
