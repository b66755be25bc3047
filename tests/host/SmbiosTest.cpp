#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/smbios/Smbios.h"
#include "tests/host/CaptureSupport.h"
#include "tests/host/SmbiosBuilder.h"
#include "tests/host/TestSupport.h"

namespace {

constexpr UINT8 UUID[16] = {0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD,
                            0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
// dmidecode scans memory images for the tables: they lie below 4 GiB.
constexpr BlockPlace LOW = {.Below4GiB = true};

std::vector<UINT8> SampleTable(const std::string &Serial) {
  return SmbiosTable({BiosInformation({"EFI Development Kit II / OVMF", "0.0.0", "02/06/2015"}),
                      SystemInformation({"QEMU", "Standard PC", "pc-q35-7.2", Serial}, UUID),
                      EndOfTable()});
}

const std::u16string NO_ACPI = u"AcpiCapture: the firmware publishes no ACPI tables.\r\n";

// The line of a saved entry point whose checksums are right, its version as
// it states it.
std::u16string SmbiosLine(const ExactBlock &Entry, const ExactBlock &Table, size_t Length) {
  const UINT8 *Bytes = Entry.Data();
  return Text("SMBIOS _SM_ %d.%d @ 0x%016llX, table @ 0x%016llX, length 0x%zX, checksum 0x%02X "
              "right, intermediate checksum 0x%02X right: smbios.bin\r\n",
              Bytes[6], Bytes[7], AddressOf(Entry), AddressOf(Table), Length, Bytes[4], Bytes[0x15]);
}

std::u16string Smbios3Line(const ExactBlock &Entry, const ExactBlock &Table, size_t Length) {
  const UINT8 *Bytes = Entry.Data();
  return Text("SMBIOS _SM3_ %d.%d @ 0x%016llX, table @ 0x%016llX, length 0x%zX, checksum 0x%02X "
              "right: smbios3.bin\r\n",
              Bytes[7], Bytes[8], AddressOf(Entry), AddressOf(Table), Length, Bytes[5]);
}

class SmbiosTest : public CaptureTest {
 protected:
  void Publish(const std::vector<std::pair<EFI_GUID, const ExactBlock *>> &Entries) {
    std::vector<EFI_CONFIGURATION_TABLE> Table;
    for (const auto &[Guid, Block] : Entries) Table.push_back({Guid, Block->Data()});
    Firmware.SetConfigurationTable(Table);
  }

  void Clear() {
    Volume.Files.clear();
    Volume.Folders.clear();
    Firmware.ClearOutput();
  }
};

// Each entry point gets its own file, as dmidecode --dump-bin writes it,
// and its own line; with no ACPI the folder is made all the same. An _SM_
// entry point may be as short as the SMBIOS 2.1 erratum's 0x1E bytes and
// either kind as long as 0x20; the checksums cover its own length.
TEST_F(SmbiosTest, EachEntryPointIsSavedAsDmidecodeDumpsIt) {
  ExactBlock Table = BlockOf(SampleTable("SERIAL-32"), LOW);
  ExactBlock Table3 = BlockOf(SampleTable("SERIAL-64"), LOW);
  ExactBlock Entry = MakeSmbiosEntryPoint(Address32(Table), (UINT16)Table.Size());
  ExactBlock Erratum = MakeSmbiosEntryPoint(Address32(Table), (UINT16)Table.Size(), 2, 1, 0x1E);
  ExactBlock Longest = MakeSmbiosEntryPoint(Address32(Table), (UINT16)Table.Size(), 2, 8, 0x20);
  // A maximum size beyond the end-of-table structure, all of it readable.
  ExactBlock Entry3 = MakeSmbios3EntryPoint(AddressOf(Table3), (UINT32)Table3.Size());
  ExactBlock Longest3 = MakeSmbios3EntryPoint(AddressOf(Table3), (UINT32)Table3.Size(), 3, 2, 0x20);
  const struct {
    const char *Name;
    const ExactBlock *Entry;   // _SM_, or null
    const ExactBlock *Entry3;  // _SM3_, or null
  } Cases[] = {
      {"only _SM_", &Entry, nullptr},
      {"only _SM3_", nullptr, &Entry3},
      {"both", &Entry, &Entry3},
      {"an _SM_ of 0x1E bytes", &Erratum, nullptr},
      {"an _SM_ of 0x20 bytes", &Longest, nullptr},
      {"an _SM3_ of 0x20 bytes", nullptr, &Longest3},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Clear();
    // The 32-bit entry point's line comes first, whatever the order.
    std::vector<std::pair<EFI_GUID, const ExactBlock *>> Entries;
    if (Case.Entry3 != nullptr) Entries.push_back({SMBIOS3_TABLE_GUID, Case.Entry3});
    if (Case.Entry != nullptr) Entries.push_back({SMBIOS_TABLE_GUID, Case.Entry});
    Publish(Entries);

    EXPECT_EQ(Run(), EFI_SUCCESS);
    EXPECT_EQ(Firmware.Output(),
              NO_ACPI + (Case.Entry ? SmbiosLine(*Case.Entry, Table, Table.Size()) : u"") +
                  (Case.Entry3 ? Smbios3Line(*Case.Entry3, Table3, Table3.Size()) : u"") +
                  StateLines() + SavedLine((int)Entries.size(), "\\acpi\\1"));
    Names Files = {u"firmware.txt", u"memmap.txt"};
    if (Case.Entry != nullptr) {
      Files.insert(u"smbios.bin");
      EXPECT_EQ(File(u"smbios.bin"), DmidecodeDumpBin(*Case.Entry, Table.Data(), Table.Size()));
      EXPECT_EQ(RunOnFile(File(u"smbios.bin"), "dmidecode -s system-serial-number --from-dump"),
                "SERIAL-32\n");
    }
    if (Case.Entry3 != nullptr) {
      Files.insert(u"smbios3.bin");
      EXPECT_EQ(File(u"smbios3.bin"), DmidecodeDumpBin(*Case.Entry3, Table3.Data(), Table3.Size()));
      EXPECT_EQ(RunOnFile(File(u"smbios3.bin"), "dmidecode -s system-serial-number --from-dump"),
                "SERIAL-64\n");
    }
    EXPECT_EQ(FilesIn(u"acpi\\1"), Files);
  }
}

// A checksum that fails is shown as the ACPI lines show one, and the entry
// point is saved all the same: as dmidecode dumps it with its checksums
// right, each as wrong as it was.
TEST_F(SmbiosTest, AWrongEntryPointChecksumIsShownAndTheTableSaved) {
  ExactBlock Table = BlockOf(SampleTable("S"), LOW);
  ExactBlock Entry = MakeSmbiosEntryPoint(Address32(Table), (UINT16)Table.Size());
  ExactBlock Entry3 = MakeSmbios3EntryPoint(AddressOf(Table), (UINT32)Table.Size());
  std::vector<UINT8> Dump = DmidecodeDumpBin(Entry, Table.Data(), Table.Size());
  std::vector<UINT8> Dump3 = DmidecodeDumpBin(Entry3, Table.Data(), Table.Size());
  ASSERT_GE(Dump.size(), 0x20u);
  ASSERT_GE(Dump3.size(), 0x20u);
  const UINT8 Right = Entry.Data()[4], Right3 = Entry3.Data()[5];
  Entry.Data()[4] += 1;
  Dump[4] += 1;
  Entry3.Data()[5] += 7;
  Dump3[5] += 7;
  Entry.Data()[0x15] += 2;  // the intermediate one too
  Dump[0x15] += 2;
  Publish({{SMBIOS_TABLE_GUID, &Entry}, {SMBIOS3_TABLE_GUID, &Entry3}});

  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Output(),
            NO_ACPI +
                Text("SMBIOS _SM_ 2.8 @ 0x%016llX, table @ 0x%016llX, length 0x%zX, checksum "
                     "0x%02X wrong, 0x%02X expected, intermediate checksum 0x%02X wrong, 0x%02X "
                     "expected: smbios.bin\r\n",
                     AddressOf(Entry), AddressOf(Table), Table.Size(), Entry.Data()[4],
                     (UINT8)(Right - 2), Entry.Data()[0x15], (UINT8)(Entry.Data()[0x15] - 2)) +
                Text("SMBIOS _SM3_ 3.0 @ 0x%016llX, table @ 0x%016llX, length 0x%zX, checksum "
                     "0x%02X wrong, 0x%02X expected: smbios3.bin\r\n",
                     AddressOf(Entry3), AddressOf(Table), Table.Size(), Entry3.Data()[5], Right3) +
                StateLines() + SavedLine(2, "\\acpi\\1"));
  EXPECT_EQ(File(u"smbios.bin"), Dump);
  EXPECT_EQ(File(u"smbios3.bin"), Dump3);
}

// The 64-bit entry point states only a maximum size. Where that runs into
// memory that cannot be read, the table up to its end-of-table structure
// is saved when that much can be: dmidecode's dump of it, cut there.
TEST_F(SmbiosTest, AMaximumSizePastReadableMemoryKeepsWhatEndsTheTable) {
  std::vector<UINT8> Ended = SampleTable("S");
  const size_t EndedLength = Ended.size();
  std::vector<UINT8> Trailed = Ended;
  Trailed.insert(Trailed.end(), {0xEE, 0xEE, 0xEE});
  std::vector<UINT8> Unended =
      SmbiosTable({BiosInformation({"V", "1", "D"}), SystemInformation({"M", "P", "V", "S"}, UUID)});
  const struct {
    const char *Name;
    std::vector<UINT8> Bytes;
    UINT32 MaximumSize;  // beyond the block's end
    size_t Saved;  // 0: not saved
  } Cases[] = {
      {"an end-of-table structure inside", Trailed, 0x10000, EndedLength},
      {"a maximum size one byte too long", Trailed, (UINT32)Trailed.size() + 1, EndedLength},
      {"an end-of-table structure that ends where readable memory ends", Ended, 0x10000,
       EndedLength},
      {"no end-of-table structure", Unended, 0x10000, 0},
      // Its header and the first of the two zeros that end its strings.
      {"an end-of-table structure whose strings run past readable memory",
       {SMBIOS_END_OF_TABLE, 4, 0, 0, 0}, 0x10000, 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The block ends with its page and nothing is mapped behind it.
    ExactBlock Table = BlockOf(Case.Bytes, {.AtPageEnd = true});
    ExactBlock Entry3 = MakeSmbios3EntryPoint(AddressOf(Table), Case.MaximumSize);
    Clear();
    Publish({{SMBIOS3_TABLE_GUID, &Entry3}});

    if (Case.Saved != 0) {
      EXPECT_EQ(Run(), EFI_SUCCESS);
      EXPECT_EQ(Firmware.Output(),
                NO_ACPI + Smbios3Line(Entry3, Table, Case.Saved) + StateLines() + SavedLine(1, "\\acpi\\1"));
      std::vector<UINT8> Dump = DmidecodeDumpBin(Entry3, Table.Data(), Table.Size());
      ASSERT_EQ(Dump.size(), 0x20 + Case.MaximumSize);
      Dump.resize(0x20 + Case.Saved);
      EXPECT_EQ(File(u"smbios3.bin"), Dump);
    } else {
      EXPECT_EQ(Run(), EFI_ABORTED);
      EXPECT_EQ(Firmware.Output(),
                NO_ACPI +
                    Text("SMBIOS _SM3_ 3.0 @ 0x%016llX, table @ 0x%016llX, length 0x%X, not "
                         "saved: table unreadable\r\n",
                         AddressOf(Entry3), AddressOf(Table), Case.MaximumSize) +
                    StateLines(false) + u"AcpiCapture: no table could be read; nothing saved.\r\n");
      EXPECT_TRUE(Volume.Folders.empty());
    }
  }
}

// What cannot be read is not saved, and the line says why; a table or an
// entry point that runs one byte past its readable memory counts as
// unreadable.
TEST_F(SmbiosTest, WhatCannotBeReadIsNotSavedAndTheLineSaysWhy) {
  ExactBlock Table = BlockOf(SampleTable("S"), {.AtPageEnd = true});
  ExactBlock Hidden = BlockOf(SampleTable("S"), {.AtPageEnd = true, .Unlisted = true});
  ExactBlock HiddenEntry = MakeSmbiosEntryPoint(Address32(Table), (UINT16)Table.Size(), 2, 8, 31,
                                                {.AtPageEnd = true, .Unlisted = true});
  // Were it read anyway, it would be a bad anchor.
  ExactBlock HiddenZeros(31, {.AtPageEnd = true, .Unlisted = true});
  ExactBlock Broken = MakeSmbiosEntryPoint(Address32(Table), (UINT16)Table.Size());
  Broken.Data()[1] = 'X';
  ExactBlock Long = MakeSmbiosEntryPoint(Address32(Table), (UINT16)Table.Size(), 2, 8, 0x21);
  ExactBlock Short = MakeSmbiosEntryPoint(Address32(Table), (UINT16)Table.Size(), 2, 8, 0x1D);
  // 0x20 bytes stated, their last one past readable memory.
  ExactBlock Cut(31, {.AtPageEnd = true});
  std::memcpy(Cut.Data(), MakeSmbiosEntryPoint(Address32(Table), (UINT16)Table.Size(), 2, 8, 0x20).Data(), 31);
  // A right checksum over an anchor of four right bytes and a wrong fifth.
  ExactBlock Anchor3 = MakeSmbios3EntryPoint(AddressOf(Table), (UINT32)Table.Size());
  Anchor3.Data()[4] = 'X';
  Anchor3.Data()[5] = (UINT8)(Anchor3.Data()[5] - 'X' + '_');
  const struct {
    const char *Name;
    const ExactBlock *Entry;  // null: an _SM_ of its own for the table address and length
    bool Is64;
    UINT32 TableAddress;
    UINT16 Length;
    std::u16string Reason;
  } Cases[] = {
      {"a table address in no region", nullptr, false, Address32(Hidden), (UINT16)Hidden.Size(), u""},
      {"a table address of 0", nullptr, false, 0, (UINT16)Table.Size(), u""},
      {"a table one byte longer than readable", nullptr, false, Address32(Table),
       (UINT16)(Table.Size() + 1), u""},
      {"an entry point in no region", &HiddenEntry, false, 0, 0, u"entry point unreadable"},
      {"an entry point in no region that holds no anchor", &HiddenZeros, false, 0, 0,
       u"entry point unreadable"},
      {"an entry point whose stated length runs past readable memory", &Cut, false, 0, 0,
       u"entry point unreadable"},
      {"a wrong anchor", &Broken, false, 0, 0, u"bad anchor or length"},
      {"an entry point longer than its room", &Long, false, 0, 0, u"bad anchor or length"},
      {"an _SM_ one byte short of the erratum's", &Short, false, 0, 0, u"bad anchor or length"},
      {"an _SM3_ anchor whose fifth byte is wrong", &Anchor3, true, 0, 0, u"bad anchor or length"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ExactBlock Own = MakeSmbiosEntryPoint(Case.TableAddress, Case.Length);
    const ExactBlock &Entry = Case.Entry != nullptr ? *Case.Entry : Own;
    Clear();
    Publish({{Case.Is64 ? SMBIOS3_TABLE_GUID : SMBIOS_TABLE_GUID, &Entry}});

    EXPECT_EQ(Run(), EFI_ABORTED);
    std::u16string Line =
        Case.Entry != nullptr
            ? Text("SMBIOS %s @ 0x%016llX, not saved: ", Case.Is64 ? "_SM3_" : "_SM_",
                   AddressOf(Entry)) +
                  Case.Reason
            : Text("SMBIOS _SM_ 2.8 @ 0x%016llX, table @ 0x%016llX, length 0x%X, not saved: table "
                   "unreadable",
                   AddressOf(Entry), (unsigned long long)Case.TableAddress, Case.Length);
    EXPECT_EQ(Firmware.Output(),
              NO_ACPI + Line + u"\r\n" + StateLines(false) +
                  u"AcpiCapture: no table could be read; nothing saved.\r\n");
    EXPECT_TRUE(Volume.Folders.empty());
  }
}

// SMBIOS beside ACPI: its lines follow the tables', and each file counts.
// acpidump.txt is made only when it holds a table: not when no root
// pointer can be read, and then the SMBIOS table alone is saved.
TEST_F(SmbiosTest, BesideAcpiTheSmbiosFilesCountInTheSummary) {
  ExactBlock Xsdt = MakeValidXsdt({});
  ExactBlock Rsdp = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Xsdt)});
  ExactBlock Hidden = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Xsdt)},
                                    {.AtPageEnd = true, .Unlisted = true});
  ExactBlock Table = BlockOf(SampleTable("S"), LOW);
  ExactBlock Entry = MakeSmbiosEntryPoint(Address32(Table), (UINT16)Table.Size());
  const std::u16string Smbios = SmbiosLine(Entry, Table, Table.Size());
  const struct {
    const char *Name;
    const ExactBlock *Rsdp;
    std::u16string Lines;
    int Saved;
    Names Files;
  } Cases[] = {
      {"a readable root pointer", &Rsdp, RsdpLine(Rsdp, "rsdp.dat") + Line(Xsdt, "xsdt.dat") + Smbios,
       3, {u"acpidump.txt", u"rsdp.dat", u"xsdt.dat", u"smbios.bin", u"firmware.txt", u"memmap.txt"}},
      {"a root pointer that cannot be read", &Hidden,
       Text("RSDP @ 0x%016llX, not saved: header unreadable\r\n", AddressOf(Hidden)) + Smbios, 1,
       {u"smbios.bin", u"firmware.txt", u"memmap.txt"}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Clear();
    Publish({{SMBIOS_TABLE_GUID, &Entry}, {EFI_ACPI_20_TABLE_GUID, Case.Rsdp}});

    EXPECT_EQ(Run(), EFI_SUCCESS);
    // The memory map's line counts the configuration table Publish made.
    EXPECT_EQ(Firmware.Output(), Case.Lines + StateLines() + SavedLine(Case.Saved, "\\acpi\\1"));
    EXPECT_EQ(FilesIn(u"acpi\\1"), Case.Files);
    // The dump holds ACPI tables only.
    if (Case.Files.count(u"acpidump.txt") != 0) {
      EXPECT_EQ(AsText(File(u"acpidump.txt")), Dump(Rsdp) + Dump(Xsdt));
    }
  }
}

}  // namespace
