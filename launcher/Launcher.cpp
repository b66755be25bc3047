// The stick's boot file for one architecture: it starts the stick's UEFI
// Shell for that architecture, which runs the startup.nsh beside it.
// Booted as the shell itself, the shell would take the load options the
// firmware passes for its command line, and U-Boot passes its bootargs
// ("root=/dev/sdb3 init=/sbin/init ..."); the shell started from here gets
// a command line of ours.
#include "firmware/Application.h"
#include "firmware/Architecture.h"
#include "firmware/DevicePath.h"
#include "firmware/Globals.h"
#include "firmware/LoadedImage.h"
#include "firmware/Print.h"
#include "firmware/Protocol.h"
#include "firmware/memory/Memory.h"

namespace {

#define SHELL_FOLDER u"\\EFI\\ACPIREPORT\\" ARCHITECTURE_NAME
constexpr CHAR16 SHELL_PATH[] = SHELL_FOLDER u"\\SHELL.EFI";
// The shell's command line. Without a banner, a mapping table or the
// countdown before startup.nsh, at which Esc would stop the run; Ctrl-C
// cannot stop the script either. A script named here runs in place of a
// startup.nsh, once. The first word is taken for the shell's own name, as
// in the command line a shell hands an image it starts: EDK II's shell
// passes over a first word that is no option.
constexpr CHAR16 SHELL_OPTIONS[] =
    SHELL_FOLDER u"\\SHELL.EFI -nointerrupt -nomap -noversion -delay 0 " SHELL_FOLDER
    u"\\startup.nsh";
constexpr CHAR16 UBOOT_VENDOR[] = u"Das U-Boot";

bool IsUBoot() {
  const CHAR16 *Vendor = gST->FirmwareVendor;
  if (Vendor == nullptr) return false;
  for (UINTN Index = 0; UBOOT_VENDOR[Index] != 0; Index++) {
    if (Vendor[Index] != UBOOT_VENDOR[Index]) return false;
  }
  return true;
}

EFI_STATUS LoadShell(EFI_HANDLE ImageHandle, EFI_HANDLE *Shell) {
  const auto *Image = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(
      GetProtocol(ImageHandle, EFI_LOADED_IMAGE_PROTOCOL_GUID));
  if (Image == nullptr || Image->DeviceHandle == nullptr) return EFI_NOT_FOUND;
  const auto *Device = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
      GetProtocol(Image->DeviceHandle, EFI_DEVICE_PATH_PROTOCOL_GUID));
  if (Device == nullptr) return EFI_NOT_FOUND;
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  EFI_STATUS Status = FileDevicePath(Device, SHELL_PATH, &Path);
  if (EFI_ERROR(Status)) return Status;
  Status = gBS->LoadImage(false, ImageHandle, Path, nullptr, 0, Shell);
  FreePool(Path);
  // An image refused by Secure Boot is loaded all the same, to be unloaded.
  if (Status == EFI_SECURITY_VIOLATION && *Shell != nullptr) gBS->UnloadImage(*Shell);
  return Status;
}

}  // namespace

extern "C" EFI_STATUS UefiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  Print(u"AcpiReport: starting the UEFI Shell for " ARCHITECTURE_NAME u" on this stick.\n"
        u"AcpiReport: no key is needed: wait for the line that says it is done.\n");
  if (IsUBoot()) {
    Print(u"AcpiReport: under U-Boot this takes up to a minute.\n");
  }
  EFI_HANDLE Shell = nullptr;
  EFI_STATUS Status = LoadShell(ImageHandle, &Shell);
  if (!EFI_ERROR(Status)) {
    // A shell without its loaded-image protocol still runs startup.nsh,
    // after its countdown.
    auto *ShellImage = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(
        GetProtocol(Shell, EFI_LOADED_IMAGE_PROTOCOL_GUID));
    if (ShellImage != nullptr) {
      ShellImage->LoadOptions = const_cast<CHAR16 *>(SHELL_OPTIONS);
      ShellImage->LoadOptionsSize = sizeof(SHELL_OPTIONS);
    }
    UINTN ExitDataSize = 0;
    CHAR16 *ExitData = nullptr;
    Status = gBS->StartImage(Shell, &ExitDataSize, &ExitData);
    if (ExitData != nullptr) FreePool(ExitData);
    return Status;
  }
  Print(u"AcpiReport: the UEFI Shell %s on this stick cannot be started: status 0x%LX\n",
        SHELL_PATH, (UINT64)Status);
  return Status;
}
