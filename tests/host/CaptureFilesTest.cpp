/*
 * Runs the whole capture against a fake volume and checks how it copes with files that cannot be
 * written and with a dump larger than its buffer. A test publishes tables through an RSDP and
 * XSDT, sets the volume's faults, calls Run, then compares the status, the closing messages, the
 * files left and, for the dump, the size of each write. Publish must come before Run, and the
 * published blocks must stay alive until it returns, because the firmware tables refer to them by
 * address. Run puts the given volume on the disk the image was loaded from, so one fixture can
 * serve several volumes in turn.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "capture/OutputBuffer.h"
#include "firmware/files/SimpleFileSystem.h"
#include "tests/host/AcpiBuilder.h"
#include "tests/host/FakeFileSystem.h"
#include "tests/host/FakeFirmware.h"
#include "tests/host/TestSupport.h"

namespace {

using Names = std::set<std::u16string>;

// Its address serves as a distinct handle value; the integer itself is not used.
int DiskTarget;
const EFI_HANDLE Disk = &DiskTarget;

// Path is written as the capture prints it, with a leading backslash; the keys of Volume.Files are
// the same paths without it.
std::u16string Failed(const char *Path, EFI_STATUS Status) {
  return Text("AcpiCapture: cannot write %s: status 0x%llX\r\n", Path, (unsigned long long)Status);
}

// Folder 1 fits because each run gets a volume with no earlier capture on it. Count covers the
// table files, rsdp.dat included, and leaves out acpidump.txt, memmap.txt and firmware.txt.
std::u16string SavedLine(int Count) {
  return Text("AcpiCapture: %d tables saved in \\acpi\\1\r\n", Count);
}

class CaptureFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { Firmware.LoadImageFrom(Disk); }

  // An RSDP whose XSDT lists Tables.
  void Publish(const std::vector<const ExactBlock *> &Tables) {
    std::vector<unsigned long long> Entries;
    for (const ExactBlock *Table : Tables) Entries.push_back(AddressOf(*Table));
    // Both blocks are kept in the fixture because the configuration table holds the RSDP's address
    // and the RSDP the XSDT's. An RSDT address of 0 leaves the XSDT as the one way to the tables.
    Xsdt = std::make_unique<ExactBlock>(MakeXsdt(Entries));
    Rsdp = std::make_unique<ExactBlock>(MakeRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(*Xsdt)}));
    Firmware.SetConfigurationTable({{EFI_ACPI_20_TABLE_GUID, Rsdp->Data()}});
  }

  // Runs the capture on Volume; every handle and all pool memory it took
  // must be given back.
  EFI_STATUS Run(FakeVolume &Volume) {
    Firmware.InstallProtocol(Disk, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, Volume.Protocol());
    // Drops what an earlier run printed, so LastLines sees the messages of this run.
    Firmware.ClearOutput();
    EFI_STATUS Status = CaptureMain(Firmware.ImageHandle, &Firmware.SystemTable);
    EXPECT_EQ(Volume.HandlesStillOpen(), 0u);
    EXPECT_EQ(Firmware.PoolInUse(), 0u);
    return Status;
  }

  // What the capture printed after the tables' own lines.
  std::u16string LastLines() {
    // Cuts from the first such message to the end of the output, so anything printed between or
    // after the messages makes a comparison fail too.
    std::u16string Output = Firmware.Output();
    size_t Start = Output.find(u"AcpiCapture: ");
    return Start == std::u16string::npos ? u"" : Output.substr(Start);
  }

  static Names FilesIn(const FakeVolume &Volume) {
    Names Found;
    for (const auto &File : Volume.Files) {
      // rfind at position 0 tests for a prefix. The prefix has 7 characters, which substr then
      // removes: acpi\1\rsdp.dat becomes rsdp.dat.
      if (File.first.rfind(u"acpi\\1\\", 0) == 0) Found.insert(File.first.substr(7));
    }
    return Found;
  }

  // The sizes of the dump's writes, in order.
  static std::vector<size_t> DumpWrites(const FakeVolume &Volume) {
    std::vector<size_t> Sizes;
    bool InDump = false;
    for (const std::string &Call : Volume.Calls) {
      // The call log names a file when it is opened but not when it is written, so a write is
      // counted for the file opened last. The size follows the 6 characters of "Write ".
      if (Call.rfind("Open ", 0) == 0) InDump = Call.find("acpidump.txt") != std::string::npos;
      if (InDump && Call.rfind("Write ", 0) == 0) Sizes.push_back(std::stoul(Call.substr(6)));
    }
    return Sizes;
  }

  FakeFirmware Firmware;
  std::unique_ptr<ExactBlock> Xsdt, Rsdp;
};

TEST_F(CaptureFilesTest, AFileThatFailsIsListedAndTheRunEndsWithTheFirstFailure) {
  ExactBlock Ssdt = MakeTable("SSDT", 400);
  Publish({&Ssdt});
  // A run without faults measures the dump for these very tables. The first case needs that number
  // to fill the volume exactly.
  FakeVolume Measure;
  ASSERT_EQ(Run(Measure), EFI_SUCCESS);
  const size_t DumpSize = Measure.Files.at(u"acpi\\1\\acpidump.txt").size();

  const struct {
    const char *Name;
    void (*Arrange)(FakeVolume &, size_t DumpSize);
    std::u16string Lines;
    EFI_STATUS Status;
    Names Left;
  } Cases[] = {
      // The last file fails otherwise, which must not make the run's status.
      {"volume full after the first file",
       [](FakeVolume &Volume, size_t DumpSize) {
         // Exactly enough for the dump, which is written first; the files after it find no space
         // left.
         Volume.FreeBytes = DumpSize;
         Volume.FailingWrites[u"acpi\\1\\ssdt.dat"] = EFI_DEVICE_ERROR;
       },
       Failed("\\acpi\\1\\rsdp.dat", EFI_VOLUME_FULL) + Failed("\\acpi\\1\\xsdt.dat", EFI_VOLUME_FULL) +
           Failed("\\acpi\\1\\ssdt.dat", EFI_DEVICE_ERROR) +
           Failed("\\acpi\\1\\memmap.txt", EFI_VOLUME_FULL) +
           Failed("\\acpi\\1\\firmware.txt", EFI_VOLUME_FULL) + SavedLine(0),
       EFI_VOLUME_FULL, {u"acpidump.txt"}},
      {"a flush that fails on every file",
       [](FakeVolume &Volume, size_t) { Volume.FlushStatus = EFI_DEVICE_ERROR; },
       Failed("\\acpi\\1\\acpidump.txt", EFI_DEVICE_ERROR) +
           Failed("\\acpi\\1\\rsdp.dat", EFI_DEVICE_ERROR) +
           Failed("\\acpi\\1\\xsdt.dat", EFI_DEVICE_ERROR) +
           Failed("\\acpi\\1\\ssdt.dat", EFI_DEVICE_ERROR) +
           Failed("\\acpi\\1\\memmap.txt", EFI_DEVICE_ERROR) +
           Failed("\\acpi\\1\\firmware.txt", EFI_DEVICE_ERROR) + SavedLine(0),
       EFI_DEVICE_ERROR, {}},
      {"firmware.txt's write fails",
       [](FakeVolume &Volume, size_t) {
         // firmware.txt is the last file written, and its failure still becomes the status of the
         // run. The count stays 3, for the RSDP, the XSDT and the SSDT.
         Volume.FailingWrites[u"acpi\\1\\firmware.txt"] = EFI_DEVICE_ERROR;
       },
       Failed("\\acpi\\1\\firmware.txt", EFI_DEVICE_ERROR) + SavedLine(3), EFI_DEVICE_ERROR,
       {u"acpidump.txt", u"rsdp.dat", u"xsdt.dat", u"ssdt.dat", u"memmap.txt"}},
      {"one table's write fails",
       [](FakeVolume &Volume, size_t) { Volume.FailingWrites[u"acpi\\1\\xsdt.dat"] = EFI_DEVICE_ERROR; },
       Failed("\\acpi\\1\\xsdt.dat", EFI_DEVICE_ERROR) + SavedLine(2), EFI_DEVICE_ERROR,
       {u"acpidump.txt", u"rsdp.dat", u"ssdt.dat", u"firmware.txt", u"memmap.txt"}},
      {"a file that cannot be deleted",
       [](FakeVolume &Volume, size_t) {
         // Lets the 36 bytes of the RSDP and the 44 of the XSDT through but not the 400 of the
         // SSDT. Because deleting fails too, all six files stay behind, and the status remains
         // that of the write, not the delete warning.
         Volume.WriteLimit = 100;
         Volume.DeleteStatus = EFI_WARN_DELETE_FAILURE;
       },
       Failed("\\acpi\\1\\acpidump.txt", EFI_VOLUME_FULL) + Failed("\\acpi\\1\\ssdt.dat", EFI_VOLUME_FULL) +
           Failed("\\acpi\\1\\memmap.txt", EFI_VOLUME_FULL) +
           Failed("\\acpi\\1\\firmware.txt", EFI_VOLUME_FULL) + SavedLine(2),
       EFI_VOLUME_FULL, {u"acpidump.txt", u"rsdp.dat", u"xsdt.dat", u"ssdt.dat", u"firmware.txt", u"memmap.txt"}},
  };
  // Cases share the published tables but not the volume, so faults and files do not carry over.
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    FakeVolume Volume;
    Case.Arrange(Volume, DumpSize);
    EXPECT_EQ(Run(Volume), Case.Status);
    EXPECT_EQ(LastLines(), Case.Lines);
    EXPECT_EQ(FilesIn(Volume), Case.Left);
  }
}

TEST_F(CaptureFilesTest, ADumpWhoseFirstWriteFailsStopsAndIsDeletedWhileTheTablesAreStillSaved) {
  // Over 64 KiB of text: the dump takes several writes.
  ExactBlock Table = MakeTable("OEMT", 0x4000);
  // 0x4000 bytes make 1024 rows of 76 characters, 77824 in all, against a buffer of 65536.
  Publish({&Table});
  FakeVolume Volume;
  Volume.FailingWrites[u"acpi\\1\\acpidump.txt"] = EFI_DEVICE_ERROR;

  EXPECT_EQ(Run(Volume), EFI_DEVICE_ERROR);
  EXPECT_EQ(LastLines(), Failed("\\acpi\\1\\acpidump.txt", EFI_DEVICE_ERROR) + SavedLine(3));
  // The write that failed, and none after it.
  EXPECT_EQ(DumpWrites(Volume).size(), 1u);
  // Looked up in the call log, since the file's absence alone would not tell a deleted dump from
  // one that was never created.
  EXPECT_NE(std::find(Volume.Calls.begin(), Volume.Calls.end(), "Delete acpi\\1\\acpidump.txt"),
            Volume.Calls.end());
  EXPECT_EQ(FilesIn(Volume), (Names{u"rsdp.dat", u"xsdt.dat", u"oemt.dat", u"firmware.txt", u"memmap.txt"}));
  EXPECT_EQ(Volume.Files.at(u"acpi\\1\\oemt.dat"),
            std::vector<UINT8>(Table.Data(), Table.Data() + Table.Size()));
}

// The dump's lines of a table of Length bytes: the header line, a row per
// 16 bytes (offset, 16 hex columns, a blank, the ASCII column), a blank line.
size_t DumpLength(size_t Length) {
  // A full row is 10 characters of offset, 48 of hex, a blank, 16 of ASCII and the line end, 76
  // together; a short row keeps the hex width and comes to 60 + Rest. For 36 bytes: 26 + 2 * 76 +
  // 64 + 1 = 243.
  size_t Rows = Length / 16, Rest = Length % 16;
  return 26 + 76 * Rows + (Rest != 0 ? 60 + Rest : 0) + 1;
}

// The last row of the last table, with the blank line behind it, needs 77
// bytes where the buffer has 76 left: it must go out first. The buffer is
// pool memory of exactly its size, so a row written one byte past it stops
// the test under the address sanitizer.
TEST_F(CaptureFilesTest, ARowThatDoesNotFitByOneByteWaitsForTheNextBuffer) {
  // The lengths are chosen for their sum. With 243 for the RSDP and 327 for the XSDT, the dumps of
  // 63706, 1006 and 255 characters add up to 65537, one more than the buffer holds.
  ExactBlock First = MakeTable("OEM1", 13399);
  ExactBlock Second = MakeTable("OEM2", 199);
  ExactBlock Last = MakeTable("OEM3", 48);
  Publish({&First, &Second, &Last});
  const size_t RowWithBlankLine = 77;
  const size_t Total = DumpLength(36) + DumpLength(36 + 3 * 8) + DumpLength(First.Size()) +
                       DumpLength(Second.Size()) + DumpLength(Last.Size());
  // Stops the test if the buffer size or the line format changes, since the lengths above would
  // then no longer hit the boundary.
  ASSERT_EQ(Total, OUTPUT_BUFFER_SIZE + 1);
  FakeVolume Volume;

  EXPECT_EQ(Run(Volume), EFI_SUCCESS);
  // The first write is 65537 - 77 = 65460 bytes, which leaves the 76 free; the second is the row
  // that had to wait, together with its blank line.
  EXPECT_EQ(DumpWrites(Volume),
            (std::vector<size_t>{OUTPUT_BUFFER_SIZE + 1 - RowWithBlankLine, RowWithBlankLine}));
  const std::vector<UINT8> &Dump = Volume.Files.at(u"acpi\\1\\acpidump.txt");
  ASSERT_EQ(Dump.size(), Total);
  // The third row of the 48-byte table starts at offset 0x20, so the row was neither split nor
  // lost between the writes.
  EXPECT_EQ(std::string(Dump.end() - RowWithBlankLine, Dump.end()).substr(0, 9), "    0020:");
  EXPECT_EQ(std::string(Dump.end() - 2, Dump.end()), "\n\n");
}

TEST_F(CaptureFilesTest, WhenNoTableCanBeReadNothingIsCreated) {
  // The RSDP lies outside the memory map, so it may not be read and leads to no table.
  ExactBlock Hidden = MakeRsdp({.RsdtAddress = 0}, {.AtPageEnd = true, .Unlisted = true});
  Firmware.SetConfigurationTable({{EFI_ACPI_20_TABLE_GUID, Hidden.Data()}});
  FakeVolume Volume;

  EXPECT_EQ(Run(Volume), EFI_ABORTED);
  std::u16string Output = Firmware.Output();
  const std::u16string Line = u"AcpiCapture: no table could be read; nothing saved.\r\n";
  // Keeps the subtraction below from wrapping when the output is shorter than the line expected at
  // its end.
  ASSERT_GE(Output.size(), Line.size());
  EXPECT_EQ(Output.substr(Output.size() - Line.size()), Line);
  // No call of any kind reached the volume, so the capture found out that it had nothing to save
  // before it touched the disk.
  EXPECT_TRUE(Volume.Calls.empty());
  EXPECT_TRUE(Volume.Folders.empty());
}

}  // namespace
