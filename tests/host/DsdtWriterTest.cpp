#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/SimpleFileSystem.h"
#include "report/DsdtWriter.h"
#include "tests/host/AcpiBuilder.h"
#include "tests/host/FakeFileSystem.h"
#include "tests/host/FakeFirmware.h"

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
                                 "GetInfo", "Close dsdt.aml", "Close (root)"}));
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
     u"Open error \r\n", EFI_SUCCESS,
     {"OpenVolume", "Open dsdt.aml 8000000000000003 0", "Close (root)"}},
    {"open warns without a handle",
     [](FakeFirmware &, FakeVolume &Volume) {
       Volume.OpenGivesNoHandle = true;
       Volume.OpenStatus = WarnWriteFailure;
     },
     u"Open error \r\n", WarnWriteFailure,
     {"OpenVolume", "Open dsdt.aml 8000000000000003 0", "Close (root)"}},
    {"write fails",
     [](FakeFirmware &, FakeVolume &Volume) { Volume.WriteStatus = EFI_DEVICE_ERROR; },
     u"Write error \r\n", EFI_DEVICE_ERROR,
     {"OpenVolume", "Open dsdt.aml 8000000000000003 0", "Write 100", "Close dsdt.aml",
      "Close (root)"}},
    {"write stores less than asked",
     [](FakeFirmware &, FakeVolume &Volume) { Volume.WriteLimit = 64; },
     u"Write error \r\n", EFI_VOLUME_FULL,
     {"OpenVolume", "Open dsdt.aml 8000000000000003 0", "Write 100", "Close dsdt.aml",
      "Close (root)"}},
    {"file size cannot be read",
     [](FakeFirmware &, FakeVolume &Volume) { Volume.GetInfoStatus = EFI_DEVICE_ERROR; },
     u"Write error \r\n", EFI_DEVICE_ERROR,
     {"OpenVolume", "Open dsdt.aml 8000000000000003 0", "Write 100", "GetInfo",
      "Close dsdt.aml", "Close (root)"}},
    {"longer file cannot be cut",
     [](FakeFirmware &, FakeVolume &Volume) {
       Volume.Files[u"dsdt.aml"] = std::vector<UINT8>(300, 0xEE);
       Volume.SetInfoStatus = EFI_WRITE_PROTECTED;
     },
     u"Write error \r\n", EFI_WRITE_PROTECTED,
     {"OpenVolume", "Open dsdt.aml 8000000000000003 0", "Write 100", "GetInfo",
      "SetInfo 100", "Close dsdt.aml", "Close (root)"}},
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
    EXPECT_EQ(Firmware.Output(), Case.Line);
    EXPECT_EQ(Volume.Calls, Case.Expected);
    EXPECT_EQ(Volume.HandlesStillOpen(), 0u);
  }
}

}  // namespace
