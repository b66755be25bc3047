// What AcpiCapture saves of tables at the edges of what can be read, and
// the names it gives them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "acpi/Acpi.h"
#include "tests/host/AcpiBuilder.h"
#include "tests/host/CaptureSupport.h"
#include "tests/host/FakeFileSystem.h"
#include "tests/host/FakeFirmware.h"
#include "tests/host/TestSupport.h"

namespace {

// Adds to the fixture a check on the fake volume's log of calls, which grows over a test. A test
// that runs the capture more than once must clear Volume.Calls before each run, or a file of the
// same name in two runs counts as opened twice.
class CaptureTablesTest : public CaptureTest {
 protected:
  // Every file of the run is opened once: no file overwrites another.
  void ExpectEachFileOpenedOnce() {
    std::map<std::string, int> Opened;
    for (const std::string &Call : Volume.Calls) {
      if (Call.rfind("Open ", 0) != 0) continue;
      // The path stands between the word Open and the next blank: "Open acpi\1 1 0" gives
      // "acpi\1". This holds as long as no path has a blank in it.
      std::string Name = Call.substr(5, Call.find(' ', 5) - 5);
      // A dot tells files from folders. The folders of a run, acpi and acpi\1, have none, and they
      // may be opened as often as the capture needs.
      if (Name.find('.') != std::string::npos) Opened[Name]++;
    }
    for (const auto &[Name, Count] : Opened) EXPECT_EQ(Count, 1) << Name;
  }
};

// The line for a table whose header could be read but whose length was refused. It has no checksum
// part, because the sum needs all the bytes the length claims.
std::u16string NotSavedLine(const ExactBlock &Table, const char *Why) {
  UINT32 Length;
  // Takes the length stored in the table at offset 4, not the size of the block. The two differ in
  // the tests that overwrite the field: a block of 40 bytes with 41 stored must print 0x29. The
  // copy makes no demand on the block's alignment.
  std::memcpy(&Length, Table.Data() + 4, sizeof(Length));
  return Text("%.4s @ 0x%016llX, length 0x%X, not saved: %s\r\n",
              reinterpret_cast<const char *>(Table.Data()), AddressOf(Table), Length, Why);
}

// With one digit, names and order cannot go wrong; the tenth table is the first to need two.
// Numbers are given in the order the XSDT lists the tables.
TEST_F(CaptureTablesTest, TheTenthTableOfASignatureIsNumberedTen) {
  std::vector<ExactBlock> Tables;
  std::vector<unsigned long long> Entries;
  MakeSsdts(10, Tables, Entries);
  ExactBlock Xsdt = MakeValidXsdt(Entries);
  ExactBlock Rsdp = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Xsdt)});
  Publish({&Rsdp});

  EXPECT_EQ(Run(), EFI_SUCCESS);
  std::u16string Expected = RsdpLine(Rsdp, "rsdp.dat") + Line(Xsdt, "xsdt.dat");
  for (size_t Index = 0; Index < Tables.size(); Index++) {
    // File numbers start at 1, so index 0 is ssdt1.dat and index 9 is ssdt10.dat.
    std::string Name = "ssdt" + std::to_string(Index + 1) + ".dat";
    Expected += Line(Tables[Index], Name.c_str());
    EXPECT_EQ(File(Widen(Name)), Bytes(Tables[Index])) << Name;
  }
  // The count of saved tables covers the root pointer, the XSDT and the ten SSDTs. The folder
  // holds 15 files, for acpidump.txt, firmware.txt and memmap.txt are not counted as tables.
  EXPECT_EQ(Firmware.Output(), Expected + StateLines() + SavedLine(12, "\\acpi\\1"));
  EXPECT_EQ(FilesIn(u"acpi\\1").size(), 15u);
}

// A 64-bit firmware reads all of X_DSDT; IA32 cannot reach an X_DSDT at or
// above 4 GiB and must not follow its low 32 bits, which lead to a DSDT.
TEST_F(CaptureTablesTest, OnlyX_DsdtAbove4GiBIsReadWhole) {
  ExactBlock Low = MakeDsdt(60, 0x11);
  ExactBlock Anywhere = MakeTable("DSDT", 70, 0x22);
  // The OR belongs to the 32-bit arm alone. With Low at 0x00345000 it gives 0x100345000, which cut
  // to 32 bits is Low's address again: a capture that drops the upper half would find a valid DSDT
  // there and save it.
  UINT64 High = WIDE_POINTERS ? AddressOf(Anywhere) : 0x100000000ULL | AddressOf(Low);
  // On a 64-bit host the address is whatever the block was given. Below 4 GiB the test would show
  // nothing, so it stops here.
  ASSERT_GE(High, 0x100000000ULL);
  // The 32-bit DSDT field is zero, which leaves X_DSDT as the one way to a DSDT.
  ExactBlock Fadt = MakeFadt(0, High);
  ExactBlock Xsdt = MakeValidXsdt({AddressOf(Fadt)});
  ExactBlock Rsdp = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Xsdt)});
  Publish({&Rsdp});

  EXPECT_EQ(Run(), EFI_SUCCESS);
  std::u16string Start = RsdpLine(Rsdp, "rsdp.dat") + Line(Xsdt, "xsdt.dat") + Line(Fadt, "facp.dat");
  if (WIDE_POINTERS) {
    EXPECT_EQ(Firmware.Output(), Start + Line(Anywhere, "dsdt.dat") + StateLines() + SavedLine(4, "\\acpi\\1"));
    EXPECT_EQ(File(u"dsdt.dat"), Bytes(Anywhere));
  } else {
    // The signature is part of the header that could not be reached, so question marks take its
    // place. The address is printed in full, with its upper half. Three are saved: the root
    // pointer, the XSDT and the FADT.
    EXPECT_EQ(Firmware.Output(),
              Start + Text("???? @ 0x%016llX, not saved: header unreadable\r\n", High) +
                  StateLines() + SavedLine(3, "\\acpi\\1"));
    EXPECT_EQ(FilesIn(u"acpi\\1"),
              (Names{u"acpidump.txt", u"rsdp.dat", u"xsdt.dat", u"facp.dat", u"firmware.txt", u"memmap.txt"}));
  }
}

// Tables that end where readable memory ends, with a page behind that no
// read may touch.
TEST_F(CaptureTablesTest, ALengthOneByteBeyondReadableMemoryIsNotSaved) {
  ExactBlock Over = MakeTable("SSDT", 40, 0x5A, {.AtPageEnd = true});
  // The block's 40 bytes end with the page, so the 41st would be the first byte of the next one.
  // OEMX below is laid out the same way but keeps its true length of 40: together they pin the
  // limit to the byte.
  Store<UINT32>(Over, 4, 41);
  ExactBlock Exact = MakeTable("OEMX", 40, 0x5A, {.AtPageEnd = true});
  ExactBlock Xsdt = MakeValidXsdt({AddressOf(Over), AddressOf(Exact)});
  ExactBlock Rsdp = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Xsdt)});
  Publish({&Rsdp});

  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Output(), RsdpLine(Rsdp, "rsdp.dat") + Line(Xsdt, "xsdt.dat") +
                                   NotSavedLine(Over, "runs into unreadable memory") +
                                   Line(Exact, "oemx.dat") + StateLines() + SavedLine(3, "\\acpi\\1"));
  EXPECT_EQ(FilesIn(u"acpi\\1"), (Names{u"acpidump.txt", u"rsdp.dat", u"xsdt.dat", u"oemx.dat", u"firmware.txt", u"memmap.txt"}));
}

// An XSDT of 48 bytes holds one whole entry and four bytes more, which
// lead nowhere; the block ends with them.
TEST_F(CaptureTablesTest, AnXsdtListsOnlyItsWholeEntries) {
  ExactBlock Ssdt = MakeTable("SSDT", 40);
  ExactBlock Xsdt = MakeXsdt({AddressOf(Ssdt)}, 4);
  ASSERT_EQ(Xsdt.Size(), 48u);
  // Taking the whole sum from the checksum byte brings the sum to zero modulo 256. If the bytes
  // add up to 0x30 and byte 9 holds 0x10, it becomes 0xE0, and the new sum is 0x30 - 0x10 + 0xE0 =
  // 0x100, whose low byte is 0.
  Xsdt.Data()[9] = (UINT8)(Xsdt.Data()[9] - Sum(Xsdt.Data(), Xsdt.Size()));
  ExactBlock Rsdp = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Xsdt)});
  Publish({&Rsdp});

  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Output(), RsdpLine(Rsdp, "rsdp.dat") + Line(Xsdt, "xsdt.dat") +
                                   Line(Ssdt, "ssdt.dat") + StateLines() + SavedLine(3, "\\acpi\\1"));
  EXPECT_EQ(File(u"xsdt.dat"), Bytes(Xsdt));
}

// Before the FADT is read or after: either way one address, one file.
TEST_F(CaptureTablesTest, AFacsTheXsdtListsAndTheFadtNamesIsSavedOnceAsAFacs) {
  ExactBlock Facs = MakeFacs(64);
  // Both FACS fields of the FADT hold the same address, so with the XSDT entry the one FACS is
  // named three times.
  ExactBlock Fadt = MakeFullFadt(0, 0, Address32(Facs), AddressOf(Facs));
  ExactBlock FacsFirst = MakeValidXsdt({AddressOf(Facs), AddressOf(Fadt)});
  ExactBlock FadtFirst = MakeValidXsdt({AddressOf(Fadt), AddressOf(Facs)});
  for (const ExactBlock *Xsdt : {&FacsFirst, &FadtFirst}) {
    SCOPED_TRACE(Xsdt == &FacsFirst ? "the FACS first" : "the FADT first");
    // Without its folders the volume looks new, and the second run takes \acpi\1 again, as the
    // expected lines say. The calls must go too, since ExpectEachFileOpenedOnce counts over all
    // that are logged.
    Volume.Files.clear();
    Volume.Folders.clear();
    Volume.Calls.clear();
    Firmware.ClearOutput();
    ExactBlock Rsdp = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(*Xsdt)});
    Publish({&Rsdp});

    EXPECT_EQ(Run(), EFI_SUCCESS);
    std::u16string Lines[] = {FacsLine(Facs, "facs.dat"), Line(Fadt, "facp.dat")};
    std::string Dumps[] = {Dump(Facs), Dump(Fadt)};
    // Used as an index: false gives Lines[0] and then Lines[1], the FACS before the FADT; true
    // gives them the other way round. The dump must follow the same order as the console.
    bool Swap = Xsdt == &FadtFirst;
    EXPECT_EQ(Firmware.Output(), RsdpLine(Rsdp, "rsdp.dat") + Line(*Xsdt, "xsdt.dat") +
                                     Lines[Swap] + Lines[!Swap] + StateLines() + SavedLine(4, "\\acpi\\1"));
    EXPECT_EQ(File(u"facs.dat"), Bytes(Facs));
    EXPECT_EQ(AsText(File(u"acpidump.txt")), Dump(Rsdp) + Dump(*Xsdt) + Dumps[Swap] + Dumps[!Swap]);
    ExpectEachFileOpenedOnce();
  }
}

// A FACS has no checksum and lists nothing, wherever it is met: where a
// root pointer names its XSDT or its RSDT, or a FADT its DSDT. Bytes from 36
// on that would read as entries lead to a bait table, which nothing may
// reach.
TEST_F(CaptureTablesTest, AFacsWhereverItIsMetIsReadAsAFacs) {
  // Below 4 GiB, so that a 32-bit RSDT entry can hold its address as well as a 64-bit XSDT entry.
  ExactBlock Bait = MakeTable("BAIT", 40, 0x5A, {.Below4GiB = true});
  ExactBlock Facs = MakeFacs(64);
  // Entries would start at 36, right after a common table header. The eight bytes here would be
  // the first XSDT entry, and their low half the first RSDT entry. Offsets 44 and 48 would be the
  // third and fourth RSDT entries, (44 - 36) / 4 = 2 and (48 - 36) / 4 = 3 counted from zero.
  Store<unsigned long long>(Facs, 36, AddressOf(Bait));
  Store<UINT32>(Facs, 44, Address32(Bait));
  Store<UINT32>(Facs, 48, Address32(Bait));
  ExactBlock Fadt = MakeFadt(0, AddressOf(Facs));
  ExactBlock Xsdt = MakeValidXsdt({AddressOf(Fadt)});
  ExactBlock AsXsdt = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Facs)});
  // With revision 0 the RSDT address is the one that is followed, so this pointer reaches the FACS
  // by the 32-bit way.
  ExactBlock AsRsdt = MakeValidRsdp({.Revision = 0, .RsdtAddress = Address32(Facs)});
  ExactBlock AsDsdt = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Xsdt)});
  // Saved is the number in the closing line, and Files holds the names of those tables. The loop
  // adds the text files to Files, which the closing line does not count.
  const struct {
    const char *Name;
    const ExactBlock *Rsdp;
    std::u16string Lines;
    int Saved;
    Names Files;
  } Cases[] = {
      {"as the XSDT", &AsXsdt, RsdpLine(AsXsdt, "rsdp.dat") + FacsLine(Facs, "facs.dat"), 2,
       {u"rsdp.dat", u"facs.dat"}},
      {"as the RSDT", &AsRsdt, RsdpLine(AsRsdt, "rsdp.dat") + FacsLine(Facs, "facs.dat"), 2,
       {u"rsdp.dat", u"facs.dat"}},
      {"as the FADT's DSDT", &AsDsdt,
       RsdpLine(AsDsdt, "rsdp.dat") + Line(Xsdt, "xsdt.dat") + Line(Fadt, "facp.dat") +
           FacsLine(Facs, "facs.dat"),
       4, {u"rsdp.dat", u"xsdt.dat", u"facp.dat", u"facs.dat"}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Left in place, the folder of the last case would push this one to \acpi\2, and its files
    // would stay in the listing.
    Volume.Files.clear();
    Volume.Folders.clear();
    Firmware.ClearOutput();
    Publish({Case.Rsdp});

    EXPECT_EQ(Run(), EFI_SUCCESS);
    EXPECT_EQ(Firmware.Output(), Case.Lines + StateLines() + SavedLine(Case.Saved, "\\acpi\\1"));
    Names Files = Case.Files;
    Files.insert({u"acpidump.txt", u"firmware.txt", u"memmap.txt"});
    EXPECT_EQ(FilesIn(u"acpi\\1"), Files);
    EXPECT_EQ(File(u"facs.dat"), Bytes(Facs));
  }
}

// Listed or named, a FACS is read by its own 64-byte header.
TEST_F(CaptureTablesTest, AListedFacsShorterThanItsHeaderIsNotSaved) {
  // The 40 bytes end with the page, so a read of 64 cannot succeed, though the first 36 can be
  // read. That is why the line below names FACS instead of question marks, yet calls the header
  // unreadable.
  ExactBlock Facs = MakeFacs(40, {.AtPageEnd = true});
  ExactBlock Xsdt = MakeValidXsdt({AddressOf(Facs)});
  ExactBlock Rsdp = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Xsdt)});
  Publish({&Rsdp});

  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Output(),
            RsdpLine(Rsdp, "rsdp.dat") + Line(Xsdt, "xsdt.dat") +
                Text("FACS @ 0x%016llX, not saved: header unreadable\r\n", AddressOf(Facs)) +
                StateLines() + SavedLine(2, "\\acpi\\1"));
}

// Numbers count the tables saved, as they stand in the dump.
TEST_F(CaptureTablesTest, ATableNotSavedTakesNoNumber) {
  ExactBlock Runaway = MakeTable("SSDT", 40, 0x5A, {.AtPageEnd = true});
  // A length of 0x10000 on a block of 40 bytes at a page's end runs far past it. Short fails for
  // the other reason, 20 bytes being less than the 36 of a table header.
  Store<UINT32>(Runaway, 4, 0x10000);
  ExactBlock Short = MakeTable("SSDT", 20);
  ExactBlock Good = MakeTable("SSDT", 60);
  ExactBlock Xsdt = MakeValidXsdt({AddressOf(Runaway), AddressOf(Short), AddressOf(Good)});
  ExactBlock Rsdp = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Xsdt)});
  Publish({&Rsdp});

  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Output(), RsdpLine(Rsdp, "rsdp.dat") + Line(Xsdt, "xsdt.dat") +
                                   NotSavedLine(Runaway, "runs into unreadable memory") +
                                   NotSavedLine(Short, "length short of its header") +
                                   Line(Good, "ssdt.dat") + StateLines() + SavedLine(3, "\\acpi\\1"));
  // Three SSDTs are listed, but as two are refused the name occurs once and gets no number at all:
  // ssdt.dat, not ssdt1.dat or ssdt3.dat.
  EXPECT_EQ(File(u"ssdt.dat"), Bytes(Good));
}

// The lower limit of a table's length: 36 bytes are a header with nothing behind it, which is not
// short of its header. The checksum and the dump must cope with an empty body.
TEST_F(CaptureTablesTest, ADsdtOfItsHeaderAloneIsSaved) {
  ExactBlock Dsdt = MakeDsdt(36);
  ExactBlock Fadt = MakeFadt(Address32(Dsdt));
  ExactBlock Xsdt = MakeValidXsdt({AddressOf(Fadt)});
  ExactBlock Rsdp = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Xsdt)});
  Publish({&Rsdp});

  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Output(), RsdpLine(Rsdp, "rsdp.dat") + Line(Xsdt, "xsdt.dat") +
                                   Line(Fadt, "facp.dat") + Line(Dsdt, "dsdt.dat") +
                                   StateLines() + SavedLine(4, "\\acpi\\1"));
  EXPECT_EQ(File(u"dsdt.dat"), Bytes(Dsdt));
}

// The root pointer's 36 bytes lead on whatever its Length says; a Length
// short of them or beyond readable memory is wrong, and they are saved.
TEST_F(CaptureTablesTest, ARootPointerWithAWrongLengthStillLeadsToItsTables) {
  // The block is 36 bytes, 0x24, at a page's end. 0x23 and 0x25 are one byte to either side of
  // that, 0x14 is the 20 bytes of a revision-0 pointer, 0x10 is less than even those, and the two
  // large values run past the page. The right length comes last, to show the plain line.
  const UINT32 Lengths[] = {0x1000, 0x10000000, 0x10, 0x14, 0x23, 0x25, 0x24};
  for (UINT32 Length : Lengths) {
    SCOPED_TRACE(Length);
    // A new volume for each length has no folder yet, so each run writes to \acpi\1. It must
    // outlive the call of CaptureMain, which reaches it through the installed protocol. The
    // handles are checked on it by hand below, since Volume is not the one in use.
    FakeVolume CaseVolume;
    Firmware.InstallProtocol(Disk, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, CaseVolume.Protocol());
    Firmware.ClearOutput();
    ExactBlock Ssdt = MakeTable("SSDT", 40);
    ExactBlock Xsdt = MakeValidXsdt({AddressOf(Ssdt)});
    ExactBlock Rsdp = MakeValidRsdp(
        {.RsdtAddress = 0, .Length = Length, .XsdtAddress = AddressOf(Xsdt)}, {.AtPageEnd = true});
    Publish({&Rsdp});

    EXPECT_EQ(CaptureMain(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
    // Both checksums are expected to be right even where Length is wrong: they are taken over the
    // fixed 20 and 36 bytes, and not over what Length says.
    std::u16string RootLine =
        Length == 0x24 ? RsdpLine(Rsdp, "rsdp.dat")
                       : Text("RSDP @ 0x%016llX, length 0x%X wrong, 0x24 saved, checksum 0x%02X "
                              "right, extended checksum 0x%02X right: rsdp.dat\r\n",
                              AddressOf(Rsdp), Length, Rsdp.Data()[8], Rsdp.Data()[32]);
    EXPECT_EQ(Firmware.Output(),
              RootLine + Line(Xsdt, "xsdt.dat") + Line(Ssdt, "ssdt.dat") + StateLines() + SavedLine(3, "\\acpi\\1"));
    // All 36 bytes are in the file for each length, for the shorter ones too.
    EXPECT_EQ(CaseVolume.Files.at(u"acpi\\1\\rsdp.dat"), Bytes(Rsdp));
    EXPECT_EQ(CaseVolume.Files.at(u"acpi\\1\\ssdt.dat"), Bytes(Ssdt));
    EXPECT_EQ(AsText(CaseVolume.Files.at(u"acpi\\1\\acpidump.txt")),
              Dump(Rsdp) + Dump(Xsdt) + Dump(Ssdt));
    EXPECT_EQ(CaseVolume.HandlesStillOpen(), 0u);
  }
}

// acpixtract reads the dump's root pointer as RSDP: a table signed RSDP
// shares its name and takes the next number.
TEST_F(CaptureTablesTest, ATableSignedRsdpAndTheRootPointersAreNumberedTogether) {
  ExactBlock Signed = MakeTable("RSDP", 44, 0x31);
  ExactBlock Xsdt = MakeValidXsdt({AddressOf(Signed)});
  // Revision 0 with no RSDT address leads to no table. It is there to take a number, which moves
  // the two others up by one.
  ExactBlock Old = MakeValidRsdp({.Revision = 0, .RsdtAddress = 0});
  ExactBlock New = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Xsdt)});

  // Files holds those whose name is shared and who therefore get numbers. The XSDT is in each case
  // too, but its name is the same in both, so the loop expects it for itself.
  const struct {
    const char *Name;
    std::vector<const ExactBlock *> Rsdps;
    std::u16string Lines;
    int Saved;
    std::map<std::u16string, const ExactBlock *> Files;
  } Cases[] = {
      {"one root pointer",
       {&New},
       RsdpLine(New, "rsdp1.dat") + Line(Xsdt, "xsdt.dat") + Line(Signed, "rsdp2.dat"),
       3,
       {{u"rsdp1.dat", &New}, {u"rsdp2.dat", &Signed}}},
      {"two root pointers",
       {&Old, &New},
       RsdpLine(Old, "rsdp1.dat") + RsdpLine(New, "rsdp2.dat") + Line(Xsdt, "xsdt.dat") +
           Line(Signed, "rsdp3.dat"),
       4,
       {{u"rsdp1.dat", &Old}, {u"rsdp2.dat", &New}, {u"rsdp3.dat", &Signed}}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Volume.Files.clear();
    Volume.Folders.clear();
    // Both cases write rsdp1.dat, rsdp2.dat and xsdt.dat to \acpi\1. With the calls of the first
    // still logged, the check at the end would count them twice.
    Volume.Calls.clear();
    Firmware.ClearOutput();
    Publish(Case.Rsdps);

    EXPECT_EQ(Run(), EFI_SUCCESS);
    EXPECT_EQ(Firmware.Output(), Case.Lines + StateLines() + SavedLine(Case.Saved, "\\acpi\\1"));
    Names Expected = {u"acpidump.txt", u"xsdt.dat", u"firmware.txt", u"memmap.txt"};
    for (const auto &[Name, Table] : Case.Files) {
      EXPECT_EQ(File(Name), Bytes(*Table)) << Narrow(Name);
      Expected.insert(Name);
    }
    EXPECT_EQ(FilesIn(u"acpi\\1"), Expected);
    ExpectEachFileOpenedOnce();
  }
}

}  // namespace
