/*
 * Checks the text of firmware.txt and holds its SMBIOS values against what dmidecode prints. A
 * test builds tables and entry points in memory blocks and passes their addresses to the fixture's
 * Capture as configuration table entries, then compares the text that the run wrote. The SMBIOS
 * test also runs dmidecode on the saved smbios.bin and folds its output into the same eight lines,
 * so the listed values and the tool must agree. Values are paired with LABELS by position, so a
 * change of order there changes the expected lists too. Entries hold bare pointers, so a block
 * must outlive the Capture call that uses it.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "capture/devicetree/DeviceTree.h"
#include "capture/smbios/Smbios.h"
#include "tests/host/CaptureSupport.h"
#include "tests/host/SmbiosBuilder.h"
#include "tests/host/TestSupport.h"

namespace {

// An EFI GUID stores its first three fields low byte first, so these bytes read
// 01234567-89ab-cdef-0123-456789abcdef that way and 67452301-ab89-efcd-0123-456789abcdef taken in
// plain order. The two spellings differ, so a test can look for both.
constexpr UINT8 UUID[16] = {0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD,
                            0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
constexpr EFI_GUID ESRT = {0xB122A263, 0x3661, 0x4F68, {0x99, 0x29, 0x78, 0xF8, 0xB0, 0xD6, 0x21, 0x80}};
// The bytes count up from 01 to 10 in the printed form, so a swapped or misplaced field would show
// in the expected line.
constexpr EFI_GUID UNKNOWN = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};

// Gives a pointer as the configuration table lines print it: 0x and sixteen upper-case hex digits,
// padded with zeros. That is 18 characters and the terminator, well within the buffer.
std::string Address(const void *Pointer) {
  char Text[32];
  snprintf(Text, sizeof(Text), "0x%016llX", (unsigned long long)(UINTN)Pointer);
  return Text;
}

// Tables from here differ in the serial number alone, and the values of the other strings are
// repeated in the tests' expected lists.
std::vector<UINT8> Table(const std::string &Serial) {
  return SmbiosTable({BiosInformation({"EFI Development Kit II / OVMF", "0.0.0", "02/06/2015"}),
                      SystemInformation({"QEMU", "Standard PC (Q35 + ICH9, 2009)", "pc-q35-7.2", Serial}, UUID),
                      EndOfTable()});
}

// The names of firmware.txt's SMBIOS lines.
const char *const LABELS[] = {"BIOS vendor",         "BIOS version",        "BIOS release date",
                              "System manufacturer", "System product name", "System version",
                              "System serial number", "System UUID"};

// The SMBIOS lines of firmware.txt, with each value.
std::string SmbiosLines(const std::vector<std::string> &Values) {
  // Values must hold at least eight strings in the order of LABELS, as the index is not checked.
  std::string Lines;
  for (size_t Index = 0; Index < 8; Index++) Lines += std::string(LABELS[Index]) + ": " + Values[Index] + "\n";
  return Lines;
}

class FirmwareTextTest : public CaptureTest {
 protected:
  // The base fixture is set up first and the values are laid over it. A revision holds the major
  // number in its upper 16 bits and the minor in its lower, so 2 << 16 | 70 is printed as 2.70. A
  // test may replace any of these before it calls Capture.
  void SetUp() override {
    CaptureTest::SetUp();
    Firmware.SystemTable.FirmwareVendor = const_cast<CHAR16 *>(u"EDK II");
    Firmware.SystemTable.FirmwareRevision = 0x10000;
    Firmware.SystemTable.Hdr.Revision = 2 << 16 | 70;
    Firmware.Time = {2026, 12, 24, 15, 50, 1, 0, 0, 0, 0, 0};
  }

  // Runs the capture and gives firmware.txt.
  std::string Capture(const std::vector<EFI_CONFIGURATION_TABLE> &Entries) {
    // A test may capture several times, so the files, folders and output of the run before are
    // dropped first; the text returned then cannot be left over from an earlier case. A failed run
    // is reported without ending the test, and the text is still compared.
    Firmware.SetConfigurationTable(Entries);
    Volume.Files.clear();
    Volume.Folders.clear();
    Firmware.ClearOutput();
    EXPECT_EQ(Run(), EFI_SUCCESS);
    return AsText(File(u"firmware.txt"));
  }

  // The lines from the BIOS vendor to the system's UUID.
  std::string SmbiosPart(const std::string &Text) {
    // The newline that ends the UUID line is included, to match SmbiosLines. If either label is
    // missing the whole text comes back: a find from npos gives npos again. The comparison then
    // fails and shows everything.
    size_t Start = Text.find("BIOS vendor: ");
    size_t End = Text.find('\n', Text.find("System UUID: "));
    return Start == std::string::npos || End == std::string::npos ? Text
                                                                  : Text.substr(Start, End + 1 - Start);
  }
};

TEST_F(FirmwareTextTest, NamesTheFirmwareTheMachineAndEveryConfigurationEntry) {
  // The _SM_ entry point holds its table's address in 32 bits, so this block has to lie below 4
  // GiB; the _SM3_ one has a 64-bit address and needs no such place.
  ExactBlock Smbios = BlockOf(Table("SERIAL-32"), {.Below4GiB = true});
  ExactBlock Smbios3 = BlockOf(Table("SERIAL-64"));
  ExactBlock Entry = MakeSmbiosEntryPoint(Address32(Smbios), (UINT16)Smbios.Size());
  ExactBlock Entry3 = MakeSmbios3EntryPoint(AddressOf(Smbios3), (UINT32)Smbios3.Size());
  ExactBlock Tree = BlockOf(EmptyDeviceTree());
  // Only the addresses of these two appear in the expected text.
  int Esrt = 0, Other = 0;

  // The expected lines follow the order of this list. The last entry's GUID has no name, so its
  // line ends right after the address.
  std::string Text = Capture({{SMBIOS_TABLE_GUID, Entry.Data()},
                              {SMBIOS3_TABLE_GUID, Entry3.Data()},
                              {EFI_DTB_TABLE_GUID, Tree.Data()},
                              {ESRT, &Esrt},
                              {UNKNOWN, &Other}});
  // The values come from the 64-bit entry point's table.
  EXPECT_EQ(Text, "Firmware vendor: EDK II\n"
                  "Firmware revision: 0x00010000\n"
                  "UEFI revision: 2.70\n"
                  "Capture time: 2026-12-24 15:50:01\n" +
                      SmbiosLines({"EFI Development Kit II / OVMF", "0.0.0", "02/06/2015", "QEMU",
                                   "Standard PC (Q35 + ICH9, 2009)", "pc-q35-7.2", "in smbios3.bin",
                                   "in smbios3.bin"}) +
                      StateText() + "Configuration table: eb9d2d31-2d88-11d3-9a16-0090273fc14d @ " +
                      Address(Entry.Data()) + " SMBIOS\n" +
                      "Configuration table: f2fd1544-9794-4a2c-992e-e5bbcf20e394 @ " +
                      Address(Entry3.Data()) + " SMBIOS3\n" +
                      "Configuration table: b1b621d5-f19c-41a5-830b-d9152c69aae0 @ " +
                      Address(Tree.Data()) + " device tree\n" +
                      "Configuration table: b122a263-3661-4f68-9929-78f8b0d62180 @ " +
                      Address(&Esrt) + " ESRT\n" +
                      "Configuration table: 01020304-0506-0708-090a-0b0c0d0e0f10 @ " +
                      Address(&Other) + "\n");
}

// Every name firmware.txt knows, by its GUID.
TEST_F(FirmwareTextTest, KnownConfigurationEntriesAreNamed) {
  // Line is a printf format with exactly one %s, which takes the address of the case's block.
  const struct {
    EFI_GUID Guid;
    const char *Line;
  } Cases[] = {
      {{0xEB9D2D30, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}},
       "eb9d2d30-2d88-11d3-9a16-0090273fc14d @ %s ACPI 1.0"},
      {{0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}},
       "8868e871-e4f1-11d3-bc22-0080c73c8881 @ %s ACPI 2.0"},
      {{0xDCFA911D, 0x26EB, 0x469F, {0xA2, 0x20, 0x38, 0xB7, 0xDC, 0x46, 0x12, 0x20}},
       "dcfa911d-26eb-469f-a220-38b7dc461220 @ %s memory attributes table"},
      {{0xEB66918A, 0x7EEF, 0x402A, {0x84, 0x2E, 0x93, 0x1D, 0x21, 0xC3, 0x8A, 0xE9}},
       "eb66918a-7eef-402a-842e-931d21c38ae9 @ %s RT properties"},
  };
  ExactBlock Tree = BlockOf(EmptyDeviceTree());
  for (const auto &Case : Cases) {
    // Unreadable: an ACPI entry's root pointer is listed and not saved.
    ExactBlock Hidden(36, {.AtPageEnd = true, .Unlisted = true});
    // The device tree gives the run a readable table beside the one that cannot be read.
    std::string Text = Capture({{EFI_DTB_TABLE_GUID, Tree.Data()}, {Case.Guid, Hidden.Data()}});
    char Line[160];
    snprintf(Line, sizeof(Line), Case.Line, Address(Hidden.Data()).c_str());
    // The newlines on both sides make this a match of the whole line, so a missing name or extra
    // text after it fails.
    EXPECT_NE(Text.find(std::string("\nConfiguration table: ") + Line + "\n"), std::string::npos)
        << Line << "\n" << Text;
  }
}

// What dmidecode --from-dump shows of the first BIOS and system structures
// of an SMBIOS file, by firmware.txt's names; a value it does not show is
// left out.
std::map<std::string, std::string> DmidecodeShows(const std::vector<UINT8> &File) {
  // A key is the structure's title, a newline and the label with its leading tab, which is how the
  // loop below joins them. "Version" stands under both titles and could not be told apart without
  // this.
  const std::pair<const char *, const char *> Names[] = {
      {"BIOS Information\n\tVendor", "BIOS vendor"},
      {"BIOS Information\n\tVersion", "BIOS version"},
      {"BIOS Information\n\tRelease Date", "BIOS release date"},
      {"System Information\n\tManufacturer", "System manufacturer"},
      {"System Information\n\tProduct Name", "System product name"},
      {"System Information\n\tVersion", "System version"},
      {"System Information\n\tSerial Number", "System serial number"},
      {"System Information\n\tUUID", "System UUID"},
  };
  std::string Output = RunOnFile(File, "dmidecode -t 0 -t 1 --from-dump");
  std::map<std::string, std::string> Shown;
  std::string Title;
  // Index 0 is for the BIOS structure and 1 for the system structure; true until the first of its
  // kind has been seen.
  bool First[2] = {true, true};
  for (size_t At = 0; At < Output.size();) {
    size_t End = Output.find('\n', At);
    // Output may end without a newline. The last line then reaches to the end, and At moves past
    // the size, which ends the loop.
    if (End == std::string::npos) End = Output.size();
    std::string Line = Output.substr(At, End - At);
    At = End + 1;
    // A new structure begins, so lines that follow no longer belong to the title before it.
    if (Line.rfind("Handle ", 0) == 0) {
      Title.clear();
    } else if (Line == "BIOS Information" || Line == "System Information") {
      // A second structure of the same kind gets an empty title, which makes the branch below pass
      // over its lines.
      bool &Once = First[Line[0] == 'S'];
      Title = Once ? Line : "";
      // One tab marks a field and two mark an item of a list under a field, which is skipped.
      Once = false;
    } else if (!Title.empty() && Line.rfind("\t", 0) == 0 && Line.rfind("\t\t", 0) != 0) {
      // The first ": " splits the line, so a value that has one itself stays whole. With the title
      // "BIOS Information", the line "\tVendor: V" gives the key "BIOS Information\n\tVendor" and
      // the value "V".
      size_t Colon = Line.find(": ");
      for (const auto &[Shown_, Name] : Names) {
        if (Colon != std::string::npos && Title + "\n" + Line.substr(0, Colon) == Shown_) {
          Shown[Name] = Line.substr(Colon + 2);
        }
      }
    }
  }
  return Shown;
}

// Values read as dmidecode shows them (each case was run through it, and
// each is checked against it again below); "unknown" where it shows none.
// The serial number and the UUID never show: "in smbios.bin" stands in
// their place, or dmidecode's word where the table holds none. Nothing past
// the table is read, which the table's exact block makes sure of.
TEST_F(FirmwareTextTest, SmbiosValuesReadAsDmidecodeShowsThem) {
  // The system structure has to come last, without an end-of-table structure, for the cut below to
  // hit its strings. All its values are then expected as unknown, even "QEMU", whose own end is
  // still there.
  std::vector<UINT8> Unended =
      SmbiosTable({BiosInformation({"V", "1", "D"}), SystemInformation({"QEMU", "Standard"}, UUID)});
  Unended.resize(Unended.size() - 2);  // "Standard" and the end of the strings cut off
  // After the header, a BIOS structure has the string numbers of vendor and version, two segment
  // bytes, then the release date's. Here these are 0, 7 and 1 with a single string: "Not
  // Specified", "<BAD INDEX>" and "only one". The system structure's serial number is string 2 of
  // one, so it is a bad index as well.
  std::vector<UINT8> Numbers = SmbiosTable(
      {{0, {0, 7, 0, 0xE8, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"only one"}},
       {1, {1, 0, 0, 2, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC,
            0xDD, 0xEE, 0xFF, 0x00, 6, 0, 0},
        {"M"}},
       EndOfTable()});
  // Each a byte short of the length dmidecode shows its strings from, and
  // then just long enough.
  std::vector<UINT8> Short = SmbiosTable(
      {{0, {1, 2, 0, 0xE8, 3, 0, 0, 0, 0, 0, 0, 0, 0}, {"V", "1", "D"}},
       {1, {1, 2, 3}, {"M", "P", "V"}},
       EndOfTable()});
  // With the four header bytes, the BIOS structure is 18 bytes long and the system structure 8,
  // against 17 and 7 above. The latter ends after the serial number's index, so its UUID stays
  // unknown.
  std::vector<UINT8> LongEnough = SmbiosTable(
      {{0, {1, 2, 0, 0xE8, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"V", "1", "D"}},
       {1, {1, 2, 3, 4}, {"M", "P", "V", "S"}},
       EndOfTable()});
  // All sixteen UUID bytes are here, but the structure is 24 bytes long with its header and
  // dmidecode shows the UUID only from 25, so "unknown" is expected while the four strings are
  // still read.
  std::vector<UINT8> NoUuid = SmbiosTable(
      {{1, {1, 2, 3, 4, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC,
            0xDD, 0xEE, 0xFF, 0x01},
        {"M", "P", "V", "S"}},
       EndOfTable()});
  // The literal is split after \x01 because a hex escape would take the B as another digit. The
  // bytes 01, 7F and C3 each become a dot and the tilde stays: "A.B..~".
  std::vector<UINT8> Unprintable = SmbiosTable(
      {BiosInformation({"A\x01" "B\x7F\xC3~", "~1", "D"}),
       SystemInformation({"M", "P", "V", "\x01"}, UUID), EndOfTable()});
  // These two UUIDs identify no machine, so dmidecode's words for them are kept: "Not Settable"
  // for zeros and "Not Present" for ones.
  const UINT8 Zeros[16] = {}, Ones[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::vector<UINT8> ZeroUuid = SmbiosTable({SystemInformation({"M", "P", "V", "S"}, Zeros), EndOfTable()});
  std::vector<UINT8> OnesUuid = SmbiosTable({SystemInformation({"M", "P", "V", "S"}, Ones), EndOfTable()});
  std::vector<UINT8> AfterEnd = SmbiosTable({EndOfTable(), BiosInformation({"V", "1", "D"})});
  const std::string U = "unknown", IN = "in smbios.bin";
  // What Table gives, with the file's name in place of the serial number and the UUID.
  const std::vector<std::string> Sample = {
      "EFI Development Kit II / OVMF", "0.0.0", "02/06/2015", "QEMU",
      "Standard PC (Q35 + ICH9, 2009)", "pc-q35-7.2", IN, IN};
  const struct {
    const char *Name;
    std::vector<UINT8> Bytes;
    UINT8 Major, Minor;
    std::vector<std::string> Values;
    // Beside an _SM3_ entry point whose table cannot be read, which gives
    // no values.
    bool BesideUnreadable3 = false;
    // dmidecode goes on past an _SM_ table's end-of-table structure.
    bool PastTheEnd = false;
  } Cases[] = {
      {"strings not ended within the table", Unended, 2, 8, {"V", "1", "D", U, U, U, U, U}},
      {"string number 0, and numbers past the strings", Numbers, 2, 8,
       {"Not Specified", "<BAD INDEX>", "only one", "M", "Not Specified", "Not Specified",
        "<BAD INDEX>", IN}},
      {"structures a byte too short", Short, 2, 8, {U, U, U, U, U, U, U, U}},
      {"structures just long enough", LongEnough, 2, 8, {"V", "1", "D", "M", "P", "V", IN, U}},
      {"a system structure one byte short of its UUID", NoUuid, 2, 8,
       {U, U, U, "M", "P", "V", IN, U}},
      {"bytes that cannot be printed", Unprintable, 2, 8, {"A.B..~", "~1", "D", "M", "P", "V", IN, IN}},
      {"a UUID of zeros", ZeroUuid, 2, 8, {U, U, U, "M", "P", "V", IN, "Not Settable"}},
      {"a UUID of ones", OnesUuid, 2, 8, {U, U, U, "M", "P", "V", IN, "Not Present"}},
      {"structures behind the end of the table", AfterEnd, 2, 8, {U, U, U, U, U, U, U, U}, false,
       true},
      // Where the UUID's byte order changes, and the versions dmidecode
      // reads as 2.3: no order at all.
      {"SMBIOS 2.5", Table("S"), 2, 5, Sample},
      {"SMBIOS 2.6", Table("S"), 2, 6, Sample},
      {"SMBIOS 2.31", Table("S"), 2, 31, Sample},
      {"SMBIOS 2.33", Table("S"), 2, 33, Sample},
      {"an _SM3_ table that cannot be read", Table("S"), 2, 8, Sample, true},
  };
  // Only the table is unreadable; the entry point that leads to it can be read. The values must
  // then come from the _SM_ table, and the file named is smbios.bin.
  ExactBlock Hidden = BlockOf(Table("HIDDEN"), {.AtPageEnd = true, .Unlisted = true});
  ExactBlock Entry3 = MakeSmbios3EntryPoint(AddressOf(Hidden), (UINT32)Hidden.Size());
  // The UUID as firmware.txt once gave it, in either byte order.
  const std::string Spellings[] = {"01234567-89ab-cdef-0123-456789abcdef",
                                   "67452301-ab89-efcd-0123-456789abcdef"};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ExactBlock Smbios = BlockOf(Case.Bytes, {.Below4GiB = true});
    // The _SM_ entry point keeps the table's length in 16 bits, so a case's table must stay below
    // 64 KiB.
    ExactBlock Entry = MakeSmbiosEntryPoint(Address32(Smbios), (UINT16)Smbios.Size(), Case.Major, Case.Minor);
    std::vector<EFI_CONFIGURATION_TABLE> Entries = {{SMBIOS_TABLE_GUID, Entry.Data()}};
    if (Case.BesideUnreadable3) Entries.push_back({SMBIOS3_TABLE_GUID, Entry3.Data()});
    std::string Text = Capture(Entries);
    EXPECT_EQ(SmbiosPart(Text), SmbiosLines(Case.Values));
    for (const std::string &Spelling : Spellings) EXPECT_EQ(Text.find(Spelling), std::string::npos);
    // The saved file must equal the expected dump before it is of use as dmidecode's input below.
    EXPECT_EQ(File(u"smbios.bin"), DmidecodeDumpBin(Entry, Smbios.Data(), Smbios.Size()));

    // The same from dmidecode itself, with the file's name for what
    // identifies the machine.
    if (Case.PastTheEnd) continue;
    std::map<std::string, std::string> Shown = DmidecodeShows(File(u"smbios.bin"));
    std::vector<std::string> Expected;
    for (const char *Name : LABELS) {
      // A field that dmidecode did not print is absent from the map, which counts as unknown.
      auto Found = Shown.find(Name);
      std::string Value = Found == Shown.end() ? U : Found->second;
      bool Identifies = std::string(Name) == "System serial number" || std::string(Name) == "System UUID";
      // A serial number of "S" becomes "in smbios.bin", while "Not Specified" or "Not Present"
      // tells nothing about the machine and is expected as it stands. A missing value stays
      // unknown and must not name the file.
      if (Identifies && Found != Shown.end() && Value != "Not Specified" && Value != "<BAD INDEX>" &&
          Value != "Not Settable" && Value != "Not Present") {
        Value = IN;
      }
      Expected.push_back(Value);
    }
    EXPECT_EQ(SmbiosPart(Text), SmbiosLines(Expected)) << "as dmidecode shows it";
  }
}

// Without SMBIOS, and with a clock that fails, the values are "unknown";
// a vendor's characters beyond ASCII are '?'.
TEST_F(FirmwareTextTest, WhatTheFirmwareDoesNotTellIsUnknown) {
  ExactBlock Tree = BlockOf(EmptyDeviceTree());
  Firmware.TimeStatus = EFI_DEVICE_ERROR;
  // The accented letter, the Chinese character and the tab each turn into one '?', so a control
  // character within ASCII is replaced too.
  Firmware.SystemTable.FirmwareVendor = const_cast<CHAR16 *>(u"Das U-Boot \u00e9\u4e2d\t!");
  Firmware.SystemTable.FirmwareRevision = 0x20230100;
  // The minor number is printed in full when it has three digits: 2.100.
  Firmware.SystemTable.Hdr.Revision = 2 << 16 | 100;

  EXPECT_EQ(Capture({{EFI_DTB_TABLE_GUID, Tree.Data()}}),
            "Firmware vendor: Das U-Boot ?" "?" "?!\n"
            "Firmware revision: 0x20230100\n"
            "UEFI revision: 2.100\n"
            "Capture time: unknown\n" +
                SmbiosLines({"unknown", "unknown", "unknown", "unknown", "unknown", "unknown",
                             "unknown", "unknown"}) +
                StateText() + "Configuration table: b1b621d5-f19c-41a5-830b-d9152c69aae0 @ " + Address(Tree.Data()) +
                " device tree\n");
  // Only one capture has run so far, so this also shows that a failing clock is not asked again.
  EXPECT_EQ(Firmware.TimeCalls, 1u);

  // The second capture takes a null vendor and small numbers that need padding: minor 2 is printed
  // as 02 and the year 980 as 0980. The firmware revision is still the one set above.
  Firmware.SystemTable.FirmwareVendor = nullptr;
  Firmware.SystemTable.Hdr.Revision = 1 << 16 | 2;
  Firmware.TimeStatus = EFI_SUCCESS;
  Firmware.Time = {980, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0};
  std::string Text = Capture({{EFI_DTB_TABLE_GUID, Tree.Data()}});
  // The first "BIOS" is in the BIOS vendor line, so the cut leaves the four lines before it.
  EXPECT_EQ(Text.substr(0, Text.find("BIOS")),
            "Firmware vendor: unknown\nFirmware revision: 0x20230100\nUEFI revision: 1.02\n"
            "Capture time: 0980-01-02 03:04:05\n");
}

}  // namespace
