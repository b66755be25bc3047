#include "capture/CaptureFolder.h"

#include "capture/AcpiDump.h"
#include "capture/FileName.h"
#include "firmware/ImageVolume.h"

namespace {

constexpr CHAR16 TOP_FOLDER[] = u"\\acpi";
constexpr UINTN TOP_FOLDER_LENGTH = sizeof(TOP_FOLDER) / sizeof(CHAR16) - 1;
constexpr UINT32 LAST_FOLDER_NUMBER = 99999;
static_assert(TOP_FOLDER_LENGTH + 1 + 5 + 1 + TABLE_FILE_NAME_LENGTH <= CAPTURE_PATH_LENGTH &&
              sizeof(ACPI_DUMP_FILE_NAME) <= sizeof(CHAR16) * TABLE_FILE_NAME_LENGTH);

// The root handle opens paths relative to itself: no leading '\'.
const CHAR16 *RelativePath(const CAPTURE_FOLDER &Folder) { return Folder.Path + 1; }

// Opens the volume and creates the folder; the failing step's status.
EFI_STATUS MakeFolder(CAPTURE_FOLDER &Folder) {
  Folder.Root = nullptr;
  __builtin_memcpy(Folder.Path, TOP_FOLDER, sizeof(TOP_FOLDER));
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume;
  EFI_STATUS Status = FindImageVolume(&Volume);
  if (!EFI_ERROR(Status)) Status = Volume->OpenVolume(Volume, &Folder.Root);
  if (EFI_ERROR(Status)) {
    // The line names the volume's root.
    Folder.Root = nullptr;
    Folder.Path[1] = 0;
    return Status;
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
    const CHAR16 *Path = RelativePath(Folder);
    Status = Number == 0 ? EFI_NOT_FOUND
                         : OpenFile(Folder.Root, Path, EFI_FILE_MODE_READ, 0, &Handle);
    bool Missing = Status == EFI_NOT_FOUND;
    if (Missing) {
      Status = OpenFile(Folder.Root, Path, CREATE_FILE_MODE, EFI_FILE_DIRECTORY, &Handle);
    }
    if (EFI_ERROR(Status)) return Status;
    Handle->Close(Handle);
    if (Missing && Number != 0) return EFI_SUCCESS;
  }
  return EFI_VOLUME_FULL;
}

}  // namespace

VOID OpenCaptureFolder(CAPTURE_FOLDER &Folder, OUTPUT_BUFFER &Output) {
  Folder.Output = &Output;
  Folder.Status = MakeFolder(Folder);
}

VOID CloseCaptureFolder(CAPTURE_FOLDER &Folder) {
  if (Folder.Root != nullptr) Folder.Root->Close(Folder.Root);
  Folder.Root = nullptr;
}

bool CreateCaptureFile(CAPTURE_FOLDER &Folder, const CHAR16 *Name) {
  CHAR16 *End = Folder.Path + Folder.FolderLength;
  *End++ = u'\\';
  do {
    *End++ = *Name;
  } while (*Name++ != 0);
  EFI_STATUS Status = CreateFile(Folder.Output->Writer, Folder.Root, RelativePath(Folder));
  if (EFI_ERROR(Status)) CaptureFailed(Folder, Status);
  return !EFI_ERROR(Status);
}

bool FinishCaptureFile(CAPTURE_FOLDER &Folder) {
  FlushOutput(*Folder.Output);
  EFI_STATUS Status = FinishFile(Folder.Output->Writer);
  if (EFI_ERROR(Status)) CaptureFailed(Folder, Status);
  return !EFI_ERROR(Status);
}

bool SaveCaptureFile(CAPTURE_FOLDER &Folder, const CHAR16 *Name, const VOID *Head, UINTN HeadLength,
                     const VOID *Body, UINTN BodyLength) {
  if (!CreateCaptureFile(Folder, Name)) return false;
  FILE_WRITER &Writer = Folder.Output->Writer;
  if (HeadLength != 0) WriteFile(Writer, Head, HeadLength);
  if (BodyLength != 0) WriteFile(Writer, Body, BodyLength);
  return FinishCaptureFile(Folder);
}

VOID CaptureFailed(CAPTURE_FOLDER &Folder, EFI_STATUS Status) {
  Put(*Folder.Output, "AcpiCapture: cannot write %S: status 0x%X", Folder.Path, Status);
  PrintOutput(*Folder.Output);
  if (!EFI_ERROR(Folder.Status)) Folder.Status = Status;
}
