// The stick's boot file for one architecture: it starts the stick's UEFI
// Shell for that architecture, which runs the startup.nsh beside it.
// Booted as the shell itself, the shell would take the load options the
// firmware passes for its command line, and U-Boot passes its bootargs
// ("root=/dev/sdb3 init=/sbin/init ..."); the shell started from here gets
// none.
#include "firmware/Application.h"
#include "firmware/Architecture.h"
#include "firmware/DevicePath.h"
#include "firmware/Globals.h"
#include "firmware/LoadedImage.h"
#include "firmware/Memory.h"
#include "firmware/Print.h"
#include "firmware/Protocol.h"

namespace {

constexpr const CHAR16 *SHELL_PATH = u"\\EFI\\ACPIREPORT\\" ARCHITECTURE_NAME u"\\SHELL.EFI";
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
  Print(u"AcpiReport: starting the UEFI Shell for " ARCHITECTURE_NAME u" on this stick.\n");
  if (IsUBoot()) {
    Print(u"AcpiReport: under U-Boot this takes up to a minute.\n");
  }
  EFI_HANDLE Shell = nullptr;
  EFI_STATUS Status = LoadShell(ImageHandle, &Shell);
  if (!EFI_ERROR(Status)) {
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
