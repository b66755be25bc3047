#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "firmware/Architecture.h"
#include "firmware/DevicePath.h"
#include "tests/host/ExactBlock.h"
#include "tests/host/FakeFirmware.h"
#include "tests/host/TestSupport.h"

namespace {

const std::u16string SHELL = u"\\EFI\\ACPIREPORT\\" ARCHITECTURE_NAME u"\\SHELL.EFI";
const std::u16string STARTING =
    u"AcpiReport: starting the UEFI Shell for " ARCHITECTURE_NAME u" on this stick.\r\n"
    u"AcpiReport: no key is needed: wait for the line that says it is done.\r\n";
// The command line that each shell here, started from the stick on OVMF,
// AAVMF and U-Boot, was seen to take: no banner, mapping table or
// countdown, Ctrl-C ignored, the script run once in place of a startup.nsh,
// the first word passed over as the shell's name.
const std::u16string OPTIONS =
    u"\\EFI\\ACPIREPORT\\" ARCHITECTURE_NAME u"\\SHELL.EFI -nointerrupt -nomap -noversion -delay 0 "
    u"\\EFI\\ACPIREPORT\\" ARCHITECTURE_NAME u"\\startup.nsh";

// The bytes of Text and its terminating null, as LoadOptions holds them.
std::vector<UINT8> OptionBytes(const std::u16string &Text) {
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Text.c_str());
  return std::vector<UINT8>(Bytes, Bytes + (Text.size() + 1) * sizeof(CHAR16));
}
const std::u16string UBOOT_TIME = u"AcpiReport: under U-Boot this takes up to a minute.\r\n";

// A USB stick's partition as firmware describes it: a PCI node, a USB node
// and a hard-drive node, then the end.
const std::vector<UINT8> STICK_PATH = [] {
  std::vector<UINT8> Path = {0x01, 0x01, 0x06, 0x00, 0x00, 0x1D,  // PCI(0x1D,0x0)
                             0x03, 0x05, 0x06, 0x00, 0x02, 0x00,  // USB(0x2,0x0)
                             0x04, 0x01, 0x2A, 0x00};             // HD(1,GPT,...)
  for (int Byte = 0; Byte < 0x2A - 4; Byte++) Path.push_back((UINT8)(0x40 + Byte));
  Path.insert(Path.end(), {0x7F, 0xFF, 0x04, 0x00});
  return Path;
}();

std::vector<UINT8> FileNode(const std::u16string &Name) {
  size_t Length = 4 + (Name.size() + 1) * sizeof(CHAR16);
  std::vector<UINT8> Node = {0x04, 0x04, (UINT8)Length, (UINT8)(Length >> 8)};
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Name.c_str());
  Node.insert(Node.end(), Bytes, Bytes + (Name.size() + 1) * sizeof(CHAR16));
  return Node;
}

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Firmware.LoadImageFrom(Device);
    SetDevicePath(STICK_PATH);
    Firmware.InstallProtocol(Firmware.LoadedHandle, EFI_LOADED_IMAGE_PROTOCOL_GUID, &ShellImage);
  }

  // Device's path, in a block of exactly its size.
  void SetDevicePath(const std::vector<UINT8> &Path) {
    DevicePath = std::make_unique<ExactBlock>(Path.size());
    std::memcpy(DevicePath->Data(), Path.data(), Path.size());
    Firmware.InstallProtocol(Device, EFI_DEVICE_PATH_PROTOCOL_GUID, DevicePath->Data());
  }

  // The whole path LoadImage is to get for the shell on a device whose
  // path, up to its end, is Nodes.
  static std::vector<UINT8> ShellPath(std::vector<UINT8> Nodes) {
    std::vector<UINT8> File = FileNode(SHELL);
    Nodes.insert(Nodes.end(), File.begin(), File.end());
    Nodes.insert(Nodes.end(), {0x7F, 0xFF, 0x04, 0x00});
    return Nodes;
  }

  EFI_STATUS Run() { return LauncherMain(Firmware.ImageHandle, &Firmware.SystemTable); }

  FakeFirmware Firmware;
  int DeviceTarget = 0;
  EFI_HANDLE Device = &DeviceTarget;
  std::unique_ptr<ExactBlock> DevicePath;
  // The shell's loaded image, with the options the firmware gave it.
  CHAR16 FirmwareOptions[16] = u"root=/dev/sdb3";
  EFI_LOADED_IMAGE_PROTOCOL ShellImage = [this] {
    EFI_LOADED_IMAGE_PROTOCOL Image{};
    Image.LoadOptionsSize = sizeof(FirmwareOptions);
    Image.LoadOptions = FirmwareOptions;
    return Image;
  }();
  CHAR16 EdkVendor[8] = u"EDK II";
  CHAR16 UBootVendor[12] = u"Das U-Boot";
};

TEST_F(LauncherTest, StartsTheShellOfItsArchitectureFromItsOwnDevice) {
  Firmware.SystemTable.FirmwareVendor = EdkVendor;
  Firmware.StartStatus = EFI_ABORTED;  // the shell's own status is handed on
  EXPECT_EQ(Run(), EFI_ABORTED);

  ASSERT_EQ(Firmware.LoadCalls.size(), 1u);
  const FakeFirmware::LoadCall &Load = Firmware.LoadCalls[0];
  EXPECT_FALSE(Load.BootPolicy);
  EXPECT_EQ(Load.Parent, Firmware.ImageHandle);
  std::vector<UINT8> Device(STICK_PATH.begin(), STICK_PATH.end() - 4);
  EXPECT_EQ(Load.Path, ShellPath(Device));
  EXPECT_EQ(Firmware.Started, std::vector<EFI_HANDLE>{Firmware.LoadedHandle});
  EXPECT_EQ(Firmware.StartedOptions, std::vector<std::vector<UINT8>>{OptionBytes(OPTIONS)});
  EXPECT_TRUE(Firmware.Unloaded.empty());
  EXPECT_EQ(Firmware.Output(), STARTING);
}

TEST_F(LauncherTest, StartsAShellWithoutItsLoadedImageAsItIs) {
  Firmware.InstallProtocol(Firmware.LoadedHandle, EFI_LOADED_IMAGE_PROTOCOL_GUID, nullptr);
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Started, std::vector<EFI_HANDLE>{Firmware.LoadedHandle});
  EXPECT_EQ(Firmware.StartedOptions, std::vector<std::vector<UINT8>>{{}});
  EXPECT_EQ(Firmware.Output(), STARTING);
}

TEST_F(LauncherTest, UnderUBootSaysHowLongTheStickTakes) {
  Firmware.SystemTable.FirmwareVendor = UBootVendor;
  // What the shell hands back with its status is the caller's to free.
  Firmware.StartGivesExitData = true;
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Output(), STARTING + UBOOT_TIME);
  EXPECT_EQ(Firmware.Started.size(), 1u);
}

TEST_F(LauncherTest, TakesTheFirstInstanceOfAPathWithSeveral) {
  std::vector<UINT8> First = {0x01, 0x01, 0x06, 0x00, 0x00, 0x1D};
  std::vector<UINT8> Path = First;
  Path.insert(Path.end(), {0x7F, 0x01, 0x04, 0x00, 0x01, 0x01, 0x06, 0x00, 0x01, 0x02,
                           0x7F, 0xFF, 0x04, 0x00});
  SetDevicePath(Path);
  EXPECT_EQ(Run(), EFI_SUCCESS);
  ASSERT_EQ(Firmware.LoadCalls.size(), 1u);
  EXPECT_EQ(Firmware.LoadCalls[0].Path, ShellPath(First));
}

TEST_F(LauncherTest, ANullVendorIsNoUBoot) {
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Output(), STARTING);
}

// Each way the shell cannot be started: the launcher says so with the
// status, starts nothing and ends with that status.
struct Failure {
  const char *Name;
  EFI_STATUS Status;
  void (*Arrange)(FakeFirmware &Firmware, EFI_HANDLE Device);
};

const Failure FAILURES[] = {
    {"NoLoadedImage", EFI_NOT_FOUND,
     [](FakeFirmware &Firmware, EFI_HANDLE) {
       Firmware.InstallProtocol(Firmware.ImageHandle, EFI_LOADED_IMAGE_PROTOCOL_GUID, nullptr);
     }},
    {"NoDevicePath", EFI_NOT_FOUND,
     [](FakeFirmware &Firmware, EFI_HANDLE Device) {
       Firmware.InstallProtocol(Device, EFI_DEVICE_PATH_PROTOCOL_GUID, nullptr);
     }},
    {"NoPool", EFI_OUT_OF_RESOURCES,
     [](FakeFirmware &Firmware, EFI_HANDLE) { Firmware.AllocationsLeft = 0; }},
    {"NoShellFile", EFI_NOT_FOUND,
     [](FakeFirmware &Firmware, EFI_HANDLE) { Firmware.LoadStatus = EFI_NOT_FOUND; }},
    {"RefusedBySecureBoot", EFI_SECURITY_VIOLATION,
     [](FakeFirmware &Firmware, EFI_HANDLE) {
       Firmware.LoadStatus = EFI_SECURITY_VIOLATION;
       Firmware.LoadHandsOutImage = true;
     }},
};

class LauncherFailureTest : public LauncherTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(LauncherFailureTest, SaysWhyAndStartsNothing) {
  GetParam().Arrange(Firmware, Device);
  EFI_STATUS Status = GetParam().Status;
  EXPECT_EQ(Run(), Status);
  EXPECT_TRUE(Firmware.Started.empty());
  EXPECT_EQ(Firmware.Output(),
            STARTING + u"AcpiReport: the UEFI Shell " + SHELL +
                Text(" on this stick cannot be started: status 0x%llX\r\n",
                     (unsigned long long)Status));
  // An image loaded only to be refused is unloaded; none other is.
  std::vector<EFI_HANDLE> Unloaded;
  if (Firmware.LoadHandsOutImage) Unloaded.push_back(Firmware.LoadedHandle);
  EXPECT_EQ(Firmware.Unloaded, Unloaded);
}

INSTANTIATE_TEST_SUITE_P(Launcher, LauncherFailureTest, ::testing::ValuesIn(FAILURES),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(LauncherTest, RefusesADevicePathThatWouldNeverEnd) {
  // A node that claims two bytes would be stepped over forever.
  SetDevicePath({0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00});
  EXPECT_EQ(Run(), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Firmware.LoadCalls.empty());
  EXPECT_EQ(Firmware.Output(), STARTING + u"AcpiReport: the UEFI Shell " + SHELL +
                                   Text(" on this stick cannot be started: status 0x%llX\r\n",
                                        (unsigned long long)EFI_INVALID_PARAMETER));
}

}  // namespace
