#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/files/SimpleFileSystem.h"
#include "report/DsdtWriter.h"
#include "tests/host/AcpiBuilder.h"
#include "tests/host/FakeFileSystem.h"
#include "tests/host/FakeFirmware.h"
#include "tests/host/TestSupport.h"

namespace {

using Calls = std::vector<std::string>;

constexpr EFI_STATUS WarnWriteFailure = 3;  // a warning: top bit clear

// Devices an image can be loaded from: one with a file system on it, one
// without (a firmware volume, a network boot).
int DiskTarget, FirmwareVolumeTarget;
const EFI_HANDLE Disk = &DiskTarget;
const EFI_HANDLE FirmwareVolume = &FirmwareVolumeTarget;

// The application comes from Disk, which holds Volume.
void LoadFromVolume(FakeFirmware &Firmware, FakeVolume &Volume) {
  Firmware.LoadImageFrom(Disk);
  Firmware.InstallProtocol(Disk, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, Volume.Protocol());
}

class DsdtWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadFromVolume(Firmware, Volume); }

  std::vector<UINT8> Bytes(const ExactBlock &Block) {
    return {Block.Data(), Block.Data() + Block.Size()};
  }

  FakeFirmware Firmware;
  FakeVolume Volume;
  ExactBlock Table = MakeTable("DSDT", 100);
};

TEST_F(DsdtWriterTest, WritesTheWholeTableAndClosesWhatItOpened) {
  EXPECT_EQ(SaveDsdtFile(Table.Data(), Table.Size()), EFI_SUCCESS);
  EXPECT_EQ(Volume.Calls, (Calls{"OpenVolume", "Open dsdt.aml 8000000000000003 0", "Write 100",
                                 "GetInfo", "Flush", "Close dsdt.aml", "Close (root)"}));
  EXPECT_EQ(Volume.Files.at(u"dsdt.aml"), Bytes(Table));
  EXPECT_EQ(Volume.HandlesStillOpen(), 0u);
  EXPECT_EQ(Firmware.Output(), u"");
}

TEST_F(DsdtWriterTest, TheFileGoesToTheApplicationsOwnVolumeNotTheFirst) {
  FakeVolume First;
  First.Files[u"dsdt.aml"] = {1, 2, 3};
  Firmware.SetLocateResult(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, EFI_SUCCESS, First.Protocol());
  EXPECT_EQ(SaveDsdtFile(Table.Data(), Table.Size()), EFI_SUCCESS);
  EXPECT_EQ(Volume.Files.at(u"dsdt.aml"), Bytes(Table));
  EXPECT_EQ(First.Files.at(u"dsdt.aml"), (std::vector<UINT8>{1, 2, 3}));
  EXPECT_TRUE(First.Calls.empty());
  EXPECT_EQ(Firmware.LocateCalls(), 0u);
}

TEST(DsdtWriterFallbackTest, AnImageFromADeviceWithoutAFileSystemTakesTheFirstVolume) {
  const struct {
    const char *Name;
    void (*Arrange)(FakeFirmware &);
  } Cases[] = {
      {"loaded from a firmware volume",
       [](FakeFirmware &Firmware) { Firmware.LoadImageFrom(FirmwareVolume); }},
      {"no device named", [](FakeFirmware &Firmware) { Firmware.LoadImageFrom(nullptr); }},
      {"no loaded-image protocol", [](FakeFirmware &) {}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    FakeFirmware Firmware;
    FakeVolume First;
    Firmware.SetLocateResult(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, EFI_SUCCESS, First.Protocol());
    Case.Arrange(Firmware);
    ExactBlock Table = MakeTable("DSDT", 100);
    EXPECT_EQ(SaveDsdtFile(Table.Data(), Table.Size()), EFI_SUCCESS);
    EXPECT_EQ(First.Files.at(u"dsdt.aml"), std::vector<UINT8>(Table.Data(), Table.Data() + 100));
    EXPECT_EQ(Firmware.LocateCalls(), 1u);
    EXPECT_EQ(Firmware.Output(), u"");
  }
}

TEST_F(DsdtWriterTest, AWarningFromOpenWithAHandleStillSaves) {
  Volume.OpenStatus = WarnWriteFailure;
  EXPECT_EQ(SaveDsdtFile(Table.Data(), Table.Size()), EFI_SUCCESS);
  EXPECT_EQ(Volume.Files.at(u"dsdt.aml"), Bytes(Table));
  EXPECT_EQ(Volume.HandlesStillOpen(), 0u);
  EXPECT_EQ(Firmware.Output(), u"");
}

TEST_F(DsdtWriterTest, ALongerExistingFileIsCutToTheTable) {
  Volume.Files[u"dsdt.aml"] = std::vector<UINT8>(300, 0xEE);
  EXPECT_EQ(SaveDsdtFile(Table.Data(), Table.Size()), EFI_SUCCESS);
  EXPECT_EQ(Volume.Files.at(u"dsdt.aml"), Bytes(Table));
  EXPECT_EQ(Volume.Calls.at(4), "SetInfo 100");
  EXPECT_EQ(Volume.HandlesStillOpen(), 0u);
}

TEST_F(DsdtWriterTest, AShorterExistingFileIsOverwrittenFromItsFirstByte) {
  Volume.Files[u"dsdt.aml"] = std::vector<UINT8>(40, 0xEE);
  EXPECT_EQ(SaveDsdtFile(Table.Data(), Table.Size()), EFI_SUCCESS);
  EXPECT_EQ(Volume.Files.at(u"dsdt.aml"), Bytes(Table));
  for (const auto &Call : Volume.Calls) EXPECT_NE(Call.rfind("SetInfo", 0), 0u);
}

TEST_F(DsdtWriterTest, AnEmptyTableLeavesAnEmptyFile) {
  Volume.Files[u"dsdt.aml"] = std::vector<UINT8>(10, 0xEE);
  EXPECT_EQ(SaveDsdtFile(Table.Data(), 0), EFI_SUCCESS);
  EXPECT_EQ(Volume.Files.at(u"dsdt.aml"), std::vector<UINT8>());
  EXPECT_EQ(Volume.Calls.at(2), "Write 0");
  EXPECT_EQ(Firmware.Output(), u"");
}

TEST_F(DsdtWriterTest, SavingAgainWritesFromTheFirstByte) {
  ExactBlock Shorter = MakeTable("DSDT", 60, 0x11);
  EXPECT_EQ(SaveDsdtFile(Table.Data(), Table.Size()), EFI_SUCCESS);
  EXPECT_EQ(SaveDsdtFile(Shorter.Data(), Shorter.Size()), EFI_SUCCESS);
  EXPECT_EQ(Volume.Files.at(u"dsdt.aml"), Bytes(Shorter));
  EXPECT_EQ(Volume.HandlesOpened(), 4u);
  EXPECT_EQ(Volume.HandlesStillOpen(), 0u);
}

struct FailureCase {
  const char *Name;
  void (*Arrange)(FakeFirmware &, FakeVolume &);
  const char16_t *Line;
  EFI_STATUS Status;
  Calls Expected;
};

const FailureCase Failures[] = {
    {"no file system",
     [](FakeFirmware &Firmware, FakeVolume &) {
       Firmware.LoadImageFrom(FirmwareVolume);
       Firmware.SetLocateResult(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, EFI_NOT_FOUND, nullptr);
     },
     u"Cannot find EFI_SIMPLE_FILE_SYSTEM_PROTOCOL \r\n", EFI_NOT_FOUND, {}},
    {"volume does not open",
     [](FakeFirmware &, FakeVolume &Volume) { Volume.OpenVolumeStatus = EFI_DEVICE_ERROR; },
     u"OpenVolume error \r\n", EFI_DEVICE_ERROR, {"OpenVolume"}},
    {"write-protected volume",
     [](FakeFirmware &, FakeVolume &Volume) { Volume.OpenStatus = EFI_WRITE_PROTECTED; },
     u"Open error \r\n", EFI_WRITE_PROTECTED,
     {"OpenVolume", "Open dsdt.aml 8000000000000003 0", "Close (root)"}},
    {"open succeeds without a handle",
     [](FakeFirmware &, FakeVolume &Volume) { Volume.OpenGivesNoHandle = true; },
     u"Open error \r\n", EFI_DEVICE_ERROR,
     {"OpenVolume", "Open dsdt.aml 8000000000000003 0", "Close (root)"}},
    {"open warns without a handle",
     [](FakeFirmware &, FakeVolume &Volume) {
       Volume.OpenGivesNoHandle = true;
       Volume.OpenStatus = WarnWriteFailure;
     },
     u"Open error \r\n", EFI_DEVICE_ERROR,
     {"OpenVolume", "Open dsdt.aml 8000000000000003 0", "Close (root)"}},
    {"write fails",
     [](FakeFirmware &, FakeVolume &Volume) { Volume.WriteStatus = EFI_DEVICE_ERROR; },
     u"Write error \r\n", EFI_DEVICE_ERROR,
     {"OpenVolume", "Open dsdt.aml 8000000000000003 0", "Write 100", "Delete dsdt.aml",
      "Close (root)"}},
    {"write stores less than asked",
     [](FakeFirmware &, FakeVolume &Volume) { Volume.WriteLimit = 64; },
     u"Write error \r\n", EFI_VOLUME_FULL,
     {"OpenVolume", "Open dsdt.aml 8000000000000003 0", "Write 100", "Delete dsdt.aml",
      "Close (root)"}},
    {"file size cannot be read",
     [](FakeFirmware &, FakeVolume &Volume) { Volume.GetInfoStatus = EFI_DEVICE_ERROR; },
     u"Write error \r\n", EFI_DEVICE_ERROR,
     {"OpenVolume", "Open dsdt.aml 8000000000000003 0", "Write 100", "GetInfo",
      "Delete dsdt.aml", "Close (root)"}},
    {"longer file cannot be cut",
     [](FakeFirmware &, FakeVolume &Volume) {
       Volume.Files[u"dsdt.aml"] = std::vector<UINT8>(300, 0xEE);
       Volume.SetInfoStatus = EFI_WRITE_PROTECTED;
     },
     u"Write error \r\n", EFI_WRITE_PROTECTED,
     {"OpenVolume", "Open dsdt.aml 8000000000000003 0", "Write 100", "GetInfo",
      "SetInfo 100", "Delete dsdt.aml", "Close (root)"}},
    {"flush fails",
     [](FakeFirmware &, FakeVolume &Volume) { Volume.FlushStatus = EFI_DEVICE_ERROR; },
     u"Write error \r\n", EFI_DEVICE_ERROR,
     {"OpenVolume", "Open dsdt.aml 8000000000000003 0", "Write 100", "GetInfo", "Flush",
      "Delete dsdt.aml", "Close (root)"}},
    {"volume full",
     [](FakeFirmware &, FakeVolume &Volume) { Volume.FreeBytes = 64; },
     u"Write error \r\n", EFI_VOLUME_FULL,
     {"OpenVolume", "Open dsdt.aml 8000000000000003 0", "Write 100", "Delete dsdt.aml",
      "Close (root)"}},
    {"short write over a longer old file",
     [](FakeFirmware &, FakeVolume &Volume) {
       Volume.Files[u"dsdt.aml"] = std::vector<UINT8>(300, 0xEE);
       Volume.WriteLimit = 64;
     },
     u"Write error \r\n", EFI_VOLUME_FULL,
     {"OpenVolume", "Open dsdt.aml 8000000000000003 0", "Write 100", "Delete dsdt.aml",
      "Close (root)"}},
};

TEST(DsdtWriterFailureTest, EachFailingStepPrintsOneLineAndClosesWhatItOpened) {
  for (const auto &Case : Failures) {
    SCOPED_TRACE(Case.Name);
    FakeFirmware Firmware;
    FakeVolume Volume;
    LoadFromVolume(Firmware, Volume);
    Case.Arrange(Firmware, Volume);
    ExactBlock Table = MakeTable("DSDT", 100);

    EXPECT_EQ(SaveDsdtFile(Table.Data(), Table.Size()), Case.Status);
    EXPECT_EQ(TakeDsdtSaveStatus(), Case.Status);
    EXPECT_EQ(Firmware.Output(), Case.Line);
    EXPECT_EQ(Volume.Calls, Case.Expected);
    EXPECT_EQ(Volume.HandlesStillOpen(), 0u);
    // No empty or partial file stands for the table.
    EXPECT_EQ(Volume.Files.count(u"dsdt.aml"), 0u);
  }
}

// The report ends with EFI_SUCCESS unless a DSDT could not be saved, then
// with the first failed save's status (main's int: on the 64-bit host its
// low 32 bits).
TEST(ReportExitStatusTest, IsTheFirstFailedSavesStatus) {
  const struct {
    const char *Name;
    void (*Arrange)(FakeVolume &);
    EFI_STATUS Status;
    size_t Lines;
    bool Kept;  // whether dsdt.aml is left: the last save went through
  } Cases[] = {
      {"both saved", [](FakeVolume &) {}, EFI_SUCCESS, 0, true},
      {"the first fails",
       [](FakeVolume &Volume) { Volume.FailingWrites[u"dsdt.aml"] = EFI_DEVICE_ERROR; },
       EFI_DEVICE_ERROR, 1, true},
      // The second save overwrites the first's 100 bytes, which the fake
      // counts again.
      {"the second fails", [](FakeVolume &Volume) { Volume.FreeBytes = 150; }, EFI_VOLUME_FULL, 1,
       false},
      {"both fail",
       [](FakeVolume &Volume) {
         Volume.FailingWrites[u"dsdt.aml"] = EFI_DEVICE_ERROR;
         Volume.FreeBytes = 50;
       },
       EFI_DEVICE_ERROR, 2, false},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    FakeFirmware Firmware;
    FakeVolume Volume;
    LoadFromVolume(Firmware, Volume);
    // Two root pointers whose FADTs name the DSDT: two saves in one run.
    ExactBlock Dsdt = MakeDsdt(100);
    ExactBlock Fadt = MakeFadt(Address32(Dsdt));
    ExactBlock Xsdt = MakeXsdt({AddressOf(Fadt)});
    ExactBlock Rsdp = MakeRsdp({.XsdtAddress = AddressOf(Xsdt)});
    Firmware.SetConfigurationTable(
        {{EFI_ACPI_20_TABLE_GUID, Rsdp.Data()}, {EFI_ACPI_20_TABLE_GUID, Rsdp.Data()}});
    // A save outside a run counts for none.
    FakeVolume Other;
    Other.WriteStatus = EFI_WRITE_PROTECTED;
    Firmware.InstallProtocol(Disk, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, Other.Protocol());
    EXPECT_EQ(SaveDsdtFile(Dsdt.Data(), Dsdt.Size()), EFI_WRITE_PROTECTED);
    Firmware.InstallProtocol(Disk, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, Volume.Protocol());
    Firmware.ClearOutput();
    Case.Arrange(Volume);

    EXPECT_EQ(ReportMain(0, nullptr), (int)Case.Status);
    std::u16string Output = Firmware.Output();
    size_t Lines = 0;
    for (size_t At = Output.find(u"Write error \r\n"); At != std::u16string::npos;
         At = Output.find(u"Write error \r\n", At + 1)) {
      Lines++;
    }
    EXPECT_EQ(Lines, Case.Lines);
    EXPECT_EQ(Volume.Files.count(u"dsdt.aml"), Case.Kept ? 1u : 0u);
    EXPECT_EQ(Volume.HandlesStillOpen(), 0u);
    // The next run's status is its own.
    Volume.FreeBytes = ~(size_t)0;
    EXPECT_EQ(ReportMain(0, nullptr), 0);
  }
}

}  // namespace
