#include <gtest/gtest.h>

#include "firmware/Entry.h"
#include "firmware/Globals.h"
#include "firmware/ShellInterface.h"
#include "firmware/ShellParameters.h"
#include "tests/host/FakeFirmware.h"
#include "tests/host/TestSupport.h"

namespace {

// What the stand-in for the application's main saw.
struct MainCall {
  int Calls = 0;
  // No case passes -1, so an argument count that was never recorded shows.
  int Argc = -1;
  CHAR16 **Argv = nullptr;
  EFI_SYSTEM_TABLE *SystemTable = nullptr;
  EFI_BOOT_SERVICES *BootServices = nullptr;
  int Result = 0;
  EFI_HANDLE ImageHandle = nullptr;
  EFI_HANDLE GlobalImageHandle = nullptr;
  EFI_SYSTEM_TABLE *Passed = nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
} Seen;

}  // namespace

// The start-ups' calls of the application land here in the host build.
extern "C" int StartupTestMain(int Argc, CHAR16 **Argv) {
  Seen.Calls++;
  Seen.Argc = Argc;
  Seen.Argv = Argv;
  // The globals are read during the call, so a start-up that set them only afterwards would leave
  // the wrong pointers here.
  Seen.SystemTable = gST;
  Seen.BootServices = gBS;
  return Seen.Result;
}

extern "C" EFI_STATUS StartupTestUefiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Seen.Calls++;
  Seen.ImageHandle = ImageHandle;
  Seen.GlobalImageHandle = gImageHandle;
  Seen.Passed = SystemTable;
  Seen.SystemTable = gST;
  Seen.BootServices = gBS;
  return Seen.Status;
}

namespace {

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { Seen = MainCall(); }

  void InstallShellParameters(UINTN Argc) {
    Parameters.Argv = Arguments;
    Parameters.Argc = Argc;
    Firmware.InstallProtocol(ImageHandle, EFI_SHELL_PARAMETERS_PROTOCOL_GUID, &Parameters);
  }
  void InstallShellInterface() {
    Shell.Argv = OldArguments;
    Shell.Argc = 1;
    Firmware.InstallProtocol(ImageHandle, EFI_SHELL_INTERFACE_GUID, &Shell);
  }

  FakeFirmware Firmware;
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{};
  EFI_SHELL_INTERFACE Shell{};
  // Only its address is used, as a handle that is not null.
  int ImageHandleTarget = 0;
  EFI_HANDLE ImageHandle = &ImageHandleTarget;
  CHAR16 Name[12] = u"AcpiReport";
  CHAR16 Option[4] = u"-v";
  CHAR16 *Arguments[3] = {Name, Option, nullptr};
  // An array of its own, so that comparing Argv by address tells which interface the arguments
  // came from.
  CHAR16 *OldArguments[2] = {Name, nullptr};
};

TEST_F(StartupTest, TakesTheArgumentsFromTheShellParametersProtocol) {
  InstallShellParameters(2);
  // With both interfaces present, the newer one wins.
  InstallShellInterface();

  EXPECT_EQ(ShellEfiMain(ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
  EXPECT_EQ(Seen.Calls, 1);
  EXPECT_EQ(Seen.Argc, 2);
  EXPECT_EQ(Seen.Argv, Arguments);
  EXPECT_EQ(Seen.SystemTable, &Firmware.SystemTable);
  EXPECT_EQ(Seen.BootServices, &Firmware.BootServices);
}

TEST_F(StartupTest, FallsBackToTheOlderShellInterface) {
  InstallShellInterface();

  EXPECT_EQ(ShellEfiMain(ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
  EXPECT_EQ(Seen.Calls, 1);
  EXPECT_EQ(Seen.Argc, 1);
  EXPECT_EQ(Seen.Argv, OldArguments);
  EXPECT_EQ(Seen.SystemTable, &Firmware.SystemTable);
}

TEST_F(StartupTest, WithoutAShellItEndsWithAllBitsSetAndDoesNotRunMain) {
  EXPECT_EQ(ShellEfiMain(ImageHandle, &Firmware.SystemTable), ~(EFI_STATUS)0);
  // The status equals that of a main that returns -1; only the call count tells the two apart.
  EXPECT_EQ(Seen.Calls, 0);
  EXPECT_EQ(Firmware.Output(), u"");
}

TEST_F(StartupTest, MainsResultIsTheExitStatus) {
  InstallShellParameters(1);
  // The int is sign-extended to the width of EFI_STATUS: -2 becomes all bits set but the lowest.
  const struct {
    int Result;
    EFI_STATUS Status;
  } Cases[] = {{0, 0}, {7, 7}, {-1, ~(EFI_STATUS)0}, {-2, ~(EFI_STATUS)1}};
  for (const auto &Case : Cases) {
    Seen.Result = Case.Result;
    EXPECT_EQ(ShellEfiMain(ImageHandle, &Firmware.SystemTable), Case.Status);
  }
  EXPECT_EQ(Seen.Calls, 4);
}

TEST_F(StartupTest, AnApplicationThatNeedsNoShellRunsWithoutOneAndEndsWithItsStatus) {
  for (EFI_STATUS Status : {EFI_SUCCESS, EFI_NOT_FOUND, EFI_WRITE_PROTECTED}) {
    // SetUp runs once a test, not once a status; without this the second pass would count two
    // calls.
    Seen = MainCall();
    Seen.Status = Status;
    EXPECT_EQ(UefiEfiMain(ImageHandle, &Firmware.SystemTable), Status);
    EXPECT_EQ(Seen.Calls, 1);
    EXPECT_EQ(Seen.ImageHandle, ImageHandle);
    EXPECT_EQ(Seen.GlobalImageHandle, ImageHandle);
    EXPECT_EQ(Seen.Passed, &Firmware.SystemTable);
    EXPECT_EQ(Seen.SystemTable, &Firmware.SystemTable);
    EXPECT_EQ(Seen.BootServices, &Firmware.BootServices);
  }
}

}  // namespace
