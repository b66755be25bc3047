#include "firmware/Entry.h"

#include "firmware/Application.h"
#include "firmware/Globals.h"
#include "firmware/Protocol.h"
#include "firmware/ShellInterface.h"
#include "firmware/ShellParameters.h"

namespace {

// The UEFI Shell 2.x installs the parameters protocol on the image; the older
// EFI Shell only knows the shell interface.
bool GetShellArguments(EFI_HANDLE ImageHandle, UINTN *Argc, CHAR16 ***Argv) {
  auto *Parameters = static_cast<EFI_SHELL_PARAMETERS_PROTOCOL *>(
      GetProtocol(ImageHandle, EFI_SHELL_PARAMETERS_PROTOCOL_GUID));
  if (Parameters != nullptr) {
    *Argc = Parameters->Argc;
    *Argv = Parameters->Argv;
    return true;
  }
  auto *Shell =
      static_cast<EFI_SHELL_INTERFACE *>(GetProtocol(ImageHandle, EFI_SHELL_INTERFACE_GUID));
  if (Shell != nullptr) {
    *Argc = Shell->Argc;
    *Argv = Shell->Argv;
    return true;
  }
  return false;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  SetGlobals(ImageHandle, SystemTable);

  UINTN Argc = 0;
  CHAR16 **Argv = nullptr;
  if (!GetShellArguments(ImageHandle, &Argc, &Argv)) {
    return EFI_NO_SHELL_ARGUMENTS;
  }
  // A negative result keeps its sign in the status, as the shell reads it.
  return (EFI_STATUS)(INTN)main((int)Argc, Argv);
}
