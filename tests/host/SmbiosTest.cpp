#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/Smbios.h"
#include "tests/host/CaptureSupport.h"
#include "tests/host/SmbiosBuilder.h"
#include "tests/host/TestSupport.h"

namespace {

constexpr UINT8 UUID[16] = {0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD,
                            0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

std::vector<UINT8> SampleTable(const std::string &Serial) {
  return SmbiosTable({BiosInformation({"EFI Development Kit II / OVMF", "0.0.0", "02/06/2015"}),
                      SystemInformation({"QEMU", "Standard PC", "pc-q35-7.2", Serial}, UUID),
                      EndOfTable()});
}

const std::u16string NO_ACPI = u"AcpiCapture: the firmware publishes no ACPI tables.\r\n";

std::u16string SmbiosLine(const ExactBlock &Entry, const ExactBlock &Table, size_t Length) {
  return Text("SMBIOS _SM_ 2.8 @ 0x%016llX, table @ 0x%016llX, length 0x%zX, checksum 0x%02X "
              "right, intermediate checksum 0x%02X right: smbios.bin\r\n",
              AddressOf(Entry), AddressOf(Table), Length, Entry.Data()[4], Entry.Data()[0x15]);
}

std::u16string Smbios3Line(const ExactBlock &Entry, const ExactBlock &Table, size_t Length) {
  return Text("SMBIOS _SM3_ 3.0 @ 0x%016llX, table @ 0x%016llX, length 0x%zX, checksum 0x%02X "
              "right: smbios3.bin\r\n",
              AddressOf(Entry), AddressOf(Table), Length, Entry.Data()[5]);
}

class SmbiosTest : public CaptureTest {
 protected:
  void Publish(const std::vector<std::pair<EFI_GUID, const ExactBlock *>> &Entries) {
    std::vector<EFI_CONFIGURATION_TABLE> Table;
    for (const auto &[Guid, Block] : Entries) Table.push_back({Guid, Block->Data()});
    Firmware.SetConfigurationTable(Table);
  }
};

// Each entry point gets its own file, as dmidecode --dump-bin writes it,
// and its own line; with no ACPI the folder is made all the same.
TEST_F(SmbiosTest, EachEntryPointIsSavedAsDmidecodeDumpsIt) {
  ExactBlock Table = BlockOf(SampleTable("SERIAL-32"), {.Below4GiB = true});
  ExactBlock Table3 = BlockOf(SampleTable("SERIAL-64"));
  ExactBlock Entry = MakeSmbiosEntryPoint(Address32(Table), (UINT16)Table.Size());
  // A maximum size beyond the end-of-table structure, all of it readable.
  ExactBlock Entry3 = MakeSmbios3EntryPoint(AddressOf(Table3), (UINT32)Table3.Size());
  const struct {
    const char *Name;
    std::vector<std::pair<EFI_GUID, const ExactBlock *>> Entries;
    std::u16string Lines;
    Names Files;
  } Cases[] = {
      {"only _SM_", {{SMBIOS_TABLE_GUID, &Entry}},
       NO_ACPI + SmbiosLine(Entry, Table, Table.Size()) + SavedLine(1, "\\acpi\\1"),
       {u"smbios.bin", u"firmware.txt"}},
      {"only _SM3_", {{SMBIOS3_TABLE_GUID, &Entry3}},
       NO_ACPI + Smbios3Line(Entry3, Table3, Table3.Size()) + SavedLine(1, "\\acpi\\1"),
       {u"smbios3.bin", u"firmware.txt"}},
      // The 32-bit entry point's line comes first, whatever the order.
      {"both", {{SMBIOS3_TABLE_GUID, &Entry3}, {SMBIOS_TABLE_GUID, &Entry}},
       NO_ACPI + SmbiosLine(Entry, Table, Table.Size()) +
           Smbios3Line(Entry3, Table3, Table3.Size()) + SavedLine(2, "\\acpi\\1"),
       {u"smbios.bin", u"smbios3.bin", u"firmware.txt"}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Volume.Files.clear();
    Volume.Folders.clear();
    Firmware.ClearOutput();
    Publish(Case.Entries);

    EXPECT_EQ(Run(), EFI_SUCCESS);
    EXPECT_EQ(Firmware.Output(), Case.Lines);
    EXPECT_EQ(FilesIn(u"acpi\\1"), Case.Files);
    if (Case.Files.count(u"smbios.bin") != 0) {
      EXPECT_EQ(File(u"smbios.bin"), DumpBin(Entry, Table.Data(), Table.Size()));
      EXPECT_EQ(RunOnFile(File(u"smbios.bin"), "dmidecode -s system-serial-number --from-dump"),
                "SERIAL-32\n");
    }
    if (Case.Files.count(u"smbios3.bin") != 0) {
      EXPECT_EQ(File(u"smbios3.bin"), DumpBin(Entry3, Table3.Data(), Table3.Size()));
      EXPECT_EQ(RunOnFile(File(u"smbios3.bin"), "dmidecode -s system-serial-number --from-dump"),
                "SERIAL-64\n");
    }
  }
}

// A checksum that fails is shown as the ACPI lines show one, and the entry
// point is saved all the same, its checksum over the address still as wrong.
TEST_F(SmbiosTest, AWrongEntryPointChecksumIsShownAndTheTableSaved) {
  ExactBlock Table = BlockOf(SampleTable("S"), {.Below4GiB = true});
  ExactBlock Entry = MakeSmbiosEntryPoint(Address32(Table), (UINT16)Table.Size());
  ExactBlock Entry3 = MakeSmbios3EntryPoint(AddressOf(Table), (UINT32)Table.Size());
  const UINT8 Right = Entry.Data()[4], Right3 = Entry3.Data()[5];
  Entry.Data()[4] += 1;
  Entry3.Data()[5] += 7;
  Entry.Data()[0x15] += 2;  // the intermediate one too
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
                SavedLine(2, "\\acpi\\1"));
  EXPECT_EQ(File(u"smbios.bin"), DumpBin(Entry, Table.Data(), Table.Size()));
  EXPECT_EQ(File(u"smbios3.bin"), DumpBin(Entry3, Table.Data(), Table.Size()));
}

// The 64-bit entry point states only a maximum size. Where that runs into
// memory that cannot be read, the table up to its end-of-table structure
// is saved when that much can be; bytes behind it are left out.
TEST_F(SmbiosTest, AMaximumSizePastReadableMemoryKeepsWhatEndsTheTable) {
  std::vector<UINT8> Ended = SampleTable("S");
  const size_t EndedLength = Ended.size();
  Ended.insert(Ended.end(), {0xEE, 0xEE, 0xEE});
  std::vector<UINT8> Unended =
      SmbiosTable({BiosInformation({"V", "1", "D"}), SystemInformation({"M", "P", "V", "S"}, UUID)});
  const struct {
    const char *Name;
    std::vector<UINT8> Bytes;
    UINT32 MaximumSize;  // beyond the block's end
    size_t Saved;  // 0: not saved
  } Cases[] = {
      {"an end-of-table structure inside", Ended, 0x10000, EndedLength},
      {"a maximum size one byte too long", Ended, (UINT32)Ended.size() + 1, EndedLength},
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
    Volume.Files.clear();
    Volume.Folders.clear();
    Firmware.ClearOutput();
    Publish({{SMBIOS3_TABLE_GUID, &Entry3}});

    if (Case.Saved != 0) {
      EXPECT_EQ(Run(), EFI_SUCCESS);
      EXPECT_EQ(Firmware.Output(),
                NO_ACPI + Smbios3Line(Entry3, Table, Case.Saved) + SavedLine(1, "\\acpi\\1"));
      EXPECT_EQ(File(u"smbios3.bin"), DumpBin(Entry3, Table.Data(), Case.Saved));
    } else {
      EXPECT_EQ(Run(), EFI_ABORTED);
      EXPECT_EQ(Firmware.Output(),
                NO_ACPI +
                    Text("SMBIOS _SM3_ 3.0 @ 0x%016llX, table @ 0x%016llX, length 0x%X, not "
                         "saved: table unreadable\r\n",
                         AddressOf(Entry3), AddressOf(Table), Case.MaximumSize) +
                    u"AcpiCapture: no table could be read; nothing saved.\r\n");
      EXPECT_TRUE(Volume.Folders.empty());
    }
  }
}

// What cannot be read is not saved, and the line says why; a table that
// runs one byte past its readable memory counts as unreadable.
TEST_F(SmbiosTest, WhatCannotBeReadIsNotSavedAndTheLineSaysWhy) {
  ExactBlock Table = BlockOf(SampleTable("S"), {.AtPageEnd = true});
  ExactBlock Hidden = BlockOf(SampleTable("S"), {.AtPageEnd = true, .Unlisted = true});
  ExactBlock HiddenEntry = MakeSmbiosEntryPoint(Address32(Table), (UINT16)Table.Size(), 2, 8,
                                                {.AtPageEnd = true, .Unlisted = true});
  ExactBlock Broken = MakeSmbiosEntryPoint(Address32(Table), (UINT16)Table.Size());
  Broken.Data()[1] = 'X';
  ExactBlock Long = MakeSmbiosEntryPoint(Address32(Table), (UINT16)Table.Size());
  Long.Data()[5] = 0x21;
  const struct {
    const char *Name;
    const ExactBlock *Entry;
    UINT32 TableAddress;
    UINT16 Length;
    std::u16string Reason;
  } Cases[] = {
      {"a table address in no region", nullptr, Address32(Hidden), (UINT16)Hidden.Size(), u""},
      {"a table address of 0", nullptr, 0, (UINT16)Table.Size(), u""},
      {"a table one byte longer than readable", nullptr, Address32(Table),
       (UINT16)(Table.Size() + 1), u""},
      {"an entry point in no region", &HiddenEntry, 0, 0, u"entry point unreadable"},
      {"a wrong anchor", &Broken, 0, 0, u"bad anchor or length"},
      {"an entry point longer than its room", &Long, 0, 0, u"bad anchor or length"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ExactBlock Own = MakeSmbiosEntryPoint(Case.TableAddress, Case.Length);
    const ExactBlock &Entry = Case.Entry != nullptr ? *Case.Entry : Own;
    Firmware.ClearOutput();
    Publish({{SMBIOS_TABLE_GUID, &Entry}});

    EXPECT_EQ(Run(), EFI_ABORTED);
    std::u16string Line =
        Case.Entry != nullptr
            ? Text("SMBIOS _SM_ @ 0x%016llX, not saved: ", AddressOf(Entry)) + Case.Reason
            : Text("SMBIOS _SM_ 2.8 @ 0x%016llX, table @ 0x%016llX, length 0x%X, not saved: table "
                   "unreadable",
                   AddressOf(Entry), (unsigned long long)Case.TableAddress, Case.Length);
    EXPECT_EQ(Firmware.Output(),
              NO_ACPI + Line + u"\r\nAcpiCapture: no table could be read; nothing saved.\r\n");
    EXPECT_TRUE(Volume.Folders.empty());
  }
}

// SMBIOS beside ACPI: its lines follow the tables', and each file counts.
TEST_F(SmbiosTest, BesideAcpiTheSmbiosFilesCountInTheSummary) {
  ExactBlock Xsdt = MakeValidXsdt({});
  ExactBlock Rsdp = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Xsdt)});
  ExactBlock Table = BlockOf(SampleTable("S"), {.Below4GiB = true});
  ExactBlock Entry = MakeSmbiosEntryPoint(Address32(Table), (UINT16)Table.Size());
  Publish({{SMBIOS_TABLE_GUID, &Entry}, {EFI_ACPI_20_TABLE_GUID, &Rsdp}});

  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Output(), RsdpLine(Rsdp, "rsdp.dat") + Line(Xsdt, "xsdt.dat") +
                                   SmbiosLine(Entry, Table, Table.Size()) + FindingsLine(1) +
                                   SavedLine(3, "\\acpi\\1"));
  EXPECT_EQ(FilesIn(u"acpi\\1"), (Names{u"acpidump.txt", u"rsdp.dat", u"xsdt.dat", u"smbios.bin",
                                        u"findings.txt", u"firmware.txt"}));
  // The dump holds ACPI tables only.
  EXPECT_EQ(AsText(File(u"acpidump.txt")), Dump(Rsdp) + Dump(Xsdt));
}

}  // namespace
