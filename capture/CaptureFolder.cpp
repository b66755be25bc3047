#include "capture/CaptureFolder.h"

#include "capture/AcpiDump.h"
#include "capture/FileName.h"
#include "firmware/ImageVolume.h"
#include "firmware/Print.h"

namespace {

constexpr CHAR16 TOP_FOLDER[] = u"\\acpi";
constexpr UINTN TOP_FOLDER_LENGTH = sizeof(TOP_FOLDER) / sizeof(CHAR16) - 1;
constexpr UINT32 LAST_FOLDER_NUMBER = 99999;
static_assert(TOP_FOLDER_LENGTH + 1 + 5 + 1 + TABLE_FILE_NAME_LENGTH <= CAPTURE_PATH_LENGTH &&
              sizeof(ACPI_DUMP_FILE_NAME) <= sizeof(CHAR16) * TABLE_FILE_NAME_LENGTH);
constexpr UINT64 CREATE_MODE = EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// Opens Path; a warning with a handle counts as success, and success
// without a handle as a device error.
EFI_STATUS OpenPath(CAPTURE_FOLDER &Folder, UINT64 Mode, UINT64 Attributes,
                    EFI_FILE_PROTOCOL **Handle) {
  *Handle = nullptr;
  // The root handle opens paths relative to itself: no leading '\'.
  EFI_STATUS Status = Folder.Root->Open(Folder.Root, Handle, Folder.Path + 1, Mode, Attributes);
  if (EFI_ERROR(Status)) return Status;
  return *Handle == nullptr ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

}  // namespace

EFI_STATUS OpenCaptureFolder(CAPTURE_FOLDER &Folder) {
  Folder.Root = nullptr;
  __builtin_memcpy(Folder.Path, TOP_FOLDER, sizeof(TOP_FOLDER));
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume;
  EFI_STATUS Status = FindImageVolume(&Volume);
  if (!EFI_ERROR(Status)) Status = Volume->OpenVolume(Volume, &Folder.Root);
  if (EFI_ERROR(Status)) {
    // The line names the volume's root.
    Folder.Root = nullptr;
    Folder.Path[1] = 0;
    return CaptureFailed(Folder, Status);
  }

  // Number 0 stands for \acpi itself, which is created when missing and
  // opened when not; then \acpi\1, \acpi\2 ... up to the first that is missing.
  for (UINT32 Number = 0; Number <= LAST_FOLDER_NUMBER; Number++) {
    CHAR16 *End = Folder.Path + TOP_FOLDER_LENGTH;
    if (Number != 0) {
      *End++ = u'\\';
      End = PutDecimal(End, Number);
    }
    *End = 0;
    Folder.FolderLength = End - Folder.Path;
    EFI_FILE_PROTOCOL *Handle;
    Status = Number == 0 ? EFI_NOT_FOUND : OpenPath(Folder, EFI_FILE_MODE_READ, 0, &Handle);
    bool Missing = Status == EFI_NOT_FOUND;
    if (Missing) Status = OpenPath(Folder, CREATE_MODE, EFI_FILE_DIRECTORY, &Handle);
    if (EFI_ERROR(Status)) return CaptureFailed(Folder, Status);
    Handle->Close(Handle);
    if (Missing && Number != 0) return EFI_SUCCESS;
  }
  return CaptureFailed(Folder, EFI_VOLUME_FULL);
}

VOID CloseCaptureFolder(CAPTURE_FOLDER &Folder) {
  if (Folder.Root != nullptr) Folder.Root->Close(Folder.Root);
  Folder.Root = nullptr;
}

EFI_STATUS CreateCaptureFile(CAPTURE_FOLDER &Folder, const CHAR16 *Name, EFI_FILE_PROTOCOL **File) {
  CHAR16 *End = Folder.Path + Folder.FolderLength;
  *End++ = u'\\';
  do {
    *End++ = *Name;
  } while (*Name++ != 0);
  EFI_STATUS Status = OpenPath(Folder, CREATE_MODE, 0, File);
  return EFI_ERROR(Status) ? CaptureFailed(Folder, Status) : EFI_SUCCESS;
}

EFI_STATUS CaptureFailed(const CAPTURE_FOLDER &Folder, EFI_STATUS Status) {
  Print(u"AcpiCapture: cannot write %s: status 0x%LX\n", Folder.Path, (UINT64)Status);
  return Status;
}
