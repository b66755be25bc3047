/*
 * Builds ACPI tables in memory, walks them with WalkXsdt and checks the printed text, the bytes
 * saved as dsdt.aml and how often the file system protocol was looked up. A test makes its tables
 * first, because the XSDT and FADT hold plain addresses of the blocks, which must stay alive until
 * Walk returns. Walk adds the RSDP and the memory map around the call and hands back the text the
 * fake firmware gathered. Tests that walk in a loop clear what an earlier pass left before they
 * compare again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/files/SimpleFileSystem.h"
#include "firmware/memory/MemoryMap.h"
#include "report/XsdtWalk.h"
#include "tests/host/AcpiBuilder.h"
#include "tests/host/FakeFileSystem.h"
#include "tests/host/FakeFirmware.h"
#include "tests/host/TestSupport.h"

namespace {

// GoogleTest makes a new fixture for each TEST_F, so files and output from one test do not reach
// the next; within one test they stay until cleared.
class XsdtWalkTest : public ::testing::Test {
 protected:
  // Lets a lookup of the file system protocol succeed with the fake volume, so a save lands in
  // Volume.Files. A test of a failing lookup replaces this result in its own body.
  void SetUp() override {
    Firmware.SetLocateResult(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, EFI_SUCCESS, Volume.Protocol());
  }

  // Walks the XSDT that an RSDP pointing at Xsdt leads to, with a memory
  // map of the tables alive.
  std::u16string Walk(const ExactBlock &Xsdt) {
    // The RSDP exists before the memory map is loaded and lives until after the walk, as WalkXsdt
    // starts from its address.
    ExactBlock Rsdp = MakeRsdp({.XsdtAddress = AddressOf(Xsdt)});
    NAME_BUFFER NameBuffer;
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not compile
    // in a function that returns a string.
    EXPECT_EQ(LoadMemoryMap(), EFI_SUCCESS);
    WalkXsdt(reinterpret_cast<const ACPI_RSDP *>(Rsdp.Data()), NameBuffer);
    FreeMemoryMap();
    return Firmware.Output();
  }

  // An absent file and an empty one both come back as an empty vector, so tests that expect no
  // save look at Volume.Files itself.
  std::vector<UINT8> Saved() const {
    auto Found = Volume.Files.find(u"dsdt.aml");
    return Found == Volume.Files.end() ? std::vector<UINT8>() : Found->second;
  }

  FakeFirmware Firmware;
  FakeVolume Volume;
};

TEST_F(XsdtWalkTest, ListsEveryTableAndSavesTheDsdtOfTheFadt) {
  ExactBlock Dsdt = MakeDsdt(0x1234);
  ExactBlock Fadt = MakeFadt(Address32(Dsdt));
  ExactBlock Apic = MakeTable("APIC", 0x78);
  ExactBlock Hpet = MakeTable("HPET", 0x38);
  ExactBlock Xsdt = MakeXsdt({AddressOf(Apic), AddressOf(Fadt), AddressOf(Hpet)});

  // The length is the 36-byte header plus three 8-byte entries: 36 + 3 * 8 = 60. The DSDT line
  // stands between entries 1 and 2 because the DSDT is handled as soon as its FADT, signed FACP,
  // is met, not after the list.
  std::u16string Expected = u"Sign [XSDT]\r\nlength [60]\r\nCounter [3]\r\n" +
                            Text("0: [APIC] @[%llX]\r\n", Address(Apic.Data())) +
                            Text("1: [FACP] @[%llX]\r\n", Address(Fadt.Data())) +
                            Text("DSDT table @[%llX]\r\n", Address(Dsdt.Data())) +
                            Text("2: [HPET] @[%llX]\r\n", Address(Hpet.Data()));
  EXPECT_EQ(Walk(Xsdt), Expected);
  EXPECT_EQ(Saved(), Bytes(Dsdt));
}

TEST_F(XsdtWalkTest, TheCountTakesWholeEntriesOnly) {
  struct {
    size_t Entries;
    // Bytes after the last whole entry. With two entries and a tail of 7 the length is 36 + 16 + 7
    // = 59, and (59 - 36) / 8 still gives 2.
    size_t Tail;
    // -1 leaves the length that fits the table; other values are put in the header as they are,
    // such as 35, one less than the header itself.
    long LengthField;
    const char16_t *Header;
  } Cases[] = {
      {0, 0, -1, u"Sign [XSDT]\r\nlength [36]\r\nCounter [0]\r\n"},
      {2, 1, -1, u"Sign [XSDT]\r\nlength [53]\r\nCounter [2]\r\n"},
      {2, 7, -1, u"Sign [XSDT]\r\nlength [59]\r\nCounter [2]\r\n"},
      {1, 0, -1, u"Sign [XSDT]\r\nlength [44]\r\nCounter [1]\r\n"},
      // Lengths short of the header list nothing instead of wrapping around.
      {0, 0, 35, u"Sign [XSDT]\r\nlength [35]\r\nCounter [0]\r\n"},
      {0, 0, 0, u"Sign [XSDT]\r\nlength [0]\r\nCounter [0]\r\n"},
      // Real machines list 10 to 40 tables: counts and indexes are decimal.
      {12, 0, -1, u"Sign [XSDT]\r\nlength [132]\r\nCounter [12]\r\n"},
  };
  for (const auto &Case : Cases) {
    // Entries takes each block's address while this vector still grows, so the test relies on a
    // block keeping its bytes in place when the vector moves it.
    std::vector<ExactBlock> Tables;
    std::vector<unsigned long long> Entries;
    std::u16string Lines;
    for (size_t Index = 0; Index < Case.Entries; Index++) {
      Tables.push_back(MakeTable("SSDT", 40));
      Entries.push_back(AddressOf(Tables.back()));
      Lines += Text("%zu: [SSDT] @[%llX]\r\n", Index, Address(Tables.back().Data()));
    }
    ExactBlock Xsdt = MakeXsdt(Entries, Case.Tail, Case.LengthField);
    EXPECT_EQ(Walk(Xsdt), Case.Header + Lines);
    // The comparison is of the whole output, so text left from this case would fail the next.
    Firmware.ClearOutput();
  }
}

TEST_F(XsdtWalkTest, AnEntryWhereNoTableCanBeIsListedButNotRead) {
  ExactBlock Dsdt = MakeDsdt(64);
  // Were the entry followed through its low bits, it would find a FADT.
  ExactBlock Fadt = MakeFadt(Address32(Dsdt));
  // A good table behind the unreachable one shows that the walk goes on to the next entry.
  ExactBlock Hpet = MakeTable("HPET", 0x38);
  for (unsigned long long Entry : UnreachableAddresses(Fadt)) {
    SCOPED_TRACE(Entry);
    ExactBlock Xsdt = MakeXsdt({Entry, AddressOf(Hpet)});
    EXPECT_EQ(Walk(Xsdt), u"Sign [XSDT]\r\nlength [52]\r\nCounter [2]\r\n" +
                              Text("0: [] @[%llX]\r\n", Entry) +
                              Text("1: [HPET] @[%llX]\r\n", Address(Hpet.Data())));
    // The lookup count is not reset in the loop, so zero here also covers the entries tried
    // before. A FADT that was followed would have led to a save and so to a lookup.
    EXPECT_EQ(Firmware.LocateCalls(), 0u);
    Firmware.ClearOutput();
  }
}

TEST_F(XsdtWalkTest, WithoutAFadtNothingIsSaved) {
  ExactBlock Apic = MakeTable("APIC", 0x78);
  // FACS differs from the FADT's FACP in the last letter only, so a comparison of fewer than four
  // characters would show up here.
  ExactBlock Facs = MakeTable("FACS", 0x40);
  ExactBlock Xsdt = MakeXsdt({AddressOf(Apic), AddressOf(Facs)});
  std::u16string Output = Walk(Xsdt);
  EXPECT_EQ(Output.find(u"DSDT"), std::u16string::npos);
  EXPECT_EQ(Firmware.LocateCalls(), 0u);
  EXPECT_TRUE(Volume.Files.empty());
}

TEST_F(XsdtWalkTest, ASignatureWithAZeroBytePrintsFewerCharacters) {
  // The explicit length of 4 keeps the zero byte and what follows it; built from the bare literal,
  // the string would end at "AB". Printing stops at the zero, so the D does not appear.
  ExactBlock Odd = MakeTable(std::string("AB\0D", 4), 40);
  ExactBlock Empty = MakeTable(std::string("\0BCD", 4), 40);
  ExactBlock Xsdt = MakeXsdt({AddressOf(Odd), AddressOf(Empty)});
  EXPECT_EQ(Walk(Xsdt), u"Sign [XSDT]\r\nlength [52]\r\nCounter [2]\r\n" +
                            Text("0: [AB] @[%llX]\r\n", Address(Odd.Data())) +
                            Text("1: [] @[%llX]\r\n", Address(Empty.Data())));
}

TEST_F(XsdtWalkTest, EachFadtSavesItsDsdtAgainFromTheFirstByte) {
  ExactBlock First = MakeDsdt(300, 0x11);
  // Shorter than the first DSDT on purpose: if the second save only wrote over the start of the
  // file, 180 bytes of the first would remain and the comparison of the saved bytes would fail.
  ExactBlock Second = MakeDsdt(120, 0x22);
  ExactBlock Fadt1 = MakeFadt(Address32(First));
  ExactBlock Fadt2 = MakeFadt(Address32(Second));
  ExactBlock Xsdt = MakeXsdt({AddressOf(Fadt1), AddressOf(Fadt2)});
  std::u16string Output = Walk(Xsdt);
  // Holds the first DSDT line between its own FADT and the next entry, so the addresses cannot be
  // swapped unnoticed.
  EXPECT_NE(Output.find(Text("0: [FACP] @[%llX]\r\nDSDT table @[%llX]\r\n1: [FACP]",
                             Address(Fadt1.Data()), Address(First.Data()))),
            std::u16string::npos);
  EXPECT_NE(Output.find(Text("DSDT table @[%llX]\r\n", Address(Second.Data()))),
            std::u16string::npos);
  EXPECT_EQ(Saved(), Bytes(Second));
  // One lookup for each FADT: the volume is found anew for the second save.
  EXPECT_EQ(Firmware.LocateCalls(), 2u);
  EXPECT_EQ(Volume.HandlesStillOpen(), 0u);
}

TEST_F(XsdtWalkTest, TheDsdtLineShowsWhatTheFadtGivesAndOnlyAReachableDsdtIsSaved) {
  ExactBlock Dsdt = MakeDsdt(64);
  ExactBlock Other = MakeDsdt(64, 0x33);
  // Where the heap puts it: above 4 GiB on a 64-bit build.
  ExactBlock Anywhere = MakeTable("DSDT", 80, 0x44);
  // An X_DSDT at or above 4 GiB: IA32 cannot reach it, 64-bit firmware reads it.
  unsigned long long High = WIDE_POINTERS ? AddressOf(Anywhere) : 0x100000000ULL | AddressOf(Dsdt);
  const ExactBlock *NotSaved = nullptr;
  // The lengths sit around the ends of two fields. DSDT takes 4 bytes at offset 40, so 44 holds it
  // and 43 does not; X_DSDT takes 8 bytes at offset 140, so 148 holds it and 147 does not. A field
  // that is cut off counts as zero.
  const struct {
    const char *Name;
    UINT32 DsdtField;
    unsigned long long XDsdtField;
    UINT32 FadtLength;
    // The address on the DSDT line, which is printed even when it is 0 or cannot be reached;
    // SavedTable tells separately whether a file follows.
    unsigned long long Shown;
    const ExactBlock *SavedTable;
  } Cases[] = {
      {"only X_DSDT", 0, AddressOf(Dsdt), 276, AddressOf(Dsdt), &Dsdt},
      {"X_DSDT in the shortest FADT that holds it", 0, AddressOf(Dsdt), 148, AddressOf(Dsdt),
       &Dsdt},
      {"DSDT wins over X_DSDT", Address32(Dsdt), AddressOf(Other), 276, AddressOf(Dsdt), &Dsdt},
      {"neither", 0, 0, 276, 0, NotSaved},
      {"X_DSDT at or above 4 GiB", 0, High, 276, High, WIDE_POINTERS ? &Anywhere : NotSaved},
      {"an ACPI 1.0 FADT has no X_DSDT", 0, AddressOf(Dsdt), 116, 0, NotSaved},
      {"X_DSDT one byte short of the FADT's end", 0, AddressOf(Dsdt), 147, 0, NotSaved},
      {"a FADT too short for DSDT", Address32(Dsdt), 0, 40, 0, NotSaved},
      {"DSDT one byte short of the FADT's end", Address32(Dsdt), 0, 43, 0, NotSaved},
      {"DSDT in the shortest FADT that holds it", Address32(Dsdt), 0, 44, AddressOf(Dsdt), &Dsdt},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Several cases save the same DSDT, so a file left from an earlier one would hide a missing
    // save, and would fail the cases that expect no file.
    Volume.Files.clear();
    Firmware.ClearOutput();
    ExactBlock Fadt = MakeFadt(Case.DsdtField, Case.XDsdtField, Case.FadtLength);
    ExactBlock Xsdt = MakeXsdt({AddressOf(Fadt)});
    std::u16string Output = Walk(Xsdt);
    EXPECT_NE(Output.find(Text("DSDT table @[%llX]\r\n", Case.Shown)), std::u16string::npos);
    if (Case.SavedTable == nullptr) {
      EXPECT_TRUE(Volume.Files.empty());
    } else {
      EXPECT_EQ(Saved(), Bytes(*Case.SavedTable));
    }
  }
}

TEST_F(XsdtWalkTest, AFailedSaveDoesNotStopTheWalk) {
  // Replaces the result from SetUp, so the save fails before a volume is opened.
  Firmware.SetLocateResult(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, EFI_NOT_FOUND, nullptr);
  ExactBlock Dsdt = MakeDsdt(64);
  ExactBlock Fadt = MakeFadt(Address32(Dsdt));
  ExactBlock Hpet = MakeTable("HPET", 0x38);
  ExactBlock Xsdt = MakeXsdt({AddressOf(Fadt), AddressOf(Hpet)});
  // The error text falls between the DSDT line and entry 1: the DSDT's address is printed before
  // the save is tried, and the HPET is still listed after it fails.
  EXPECT_EQ(Walk(Xsdt), u"Sign [XSDT]\r\nlength [52]\r\nCounter [2]\r\n" +
                            Text("0: [FACP] @[%llX]\r\n", Address(Fadt.Data())) +
                            Text("DSDT table @[%llX]\r\n", Address(Dsdt.Data())) +
                            u"Cannot find EFI_SIMPLE_FILE_SYSTEM_PROTOCOL \r\n" +
                            Text("1: [HPET] @[%llX]\r\n", Address(Hpet.Data())));
}

}  // namespace
