#include "capture/CaptureFolder.h"

#include "firmware/files/ImageVolume.h"

namespace {

constexpr UINT32 LAST_FOLDER_NUMBER = 99999;

// The root handle opens paths relative to itself: no leading '\'.
const CHAR16 *RelativePath(const CAPTURE_FOLDER &Folder) { return Folder.Path + 1; }

// Moves the text Folder.Output holds into Path from At on, as far as Path
// has room, and empties the buffer; where the path ends.
UINTN TakePath(CAPTURE_FOLDER &Folder, UINTN At) {
  OUTPUT_BUFFER &Output = *Folder.Output;
  for (UINTN Index = 0; Index < Output.Used && At < CAPTURE_PATH_LENGTH - 1; Index++) {
    Folder.Path[At++] = Output.Bytes[Index];
  }
  Folder.Path[At] = 0;
  Output.Used = 0;
  return At;
}

// Opens the volume and creates the folder; the failing step's status.
EFI_STATUS MakeFolder(CAPTURE_FOLDER &Folder) {
  Folder.Root = nullptr;
  // The line of a failure to open the volume names its root.
  Folder.Path[0] = u'\\';
  Folder.Path[1] = 0;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume;
  EFI_STATUS Status = FindImageVolume(&Volume);
  if (!EFI_ERROR(Status)) Status = Volume->OpenVolume(Volume, &Folder.Root);
  if (EFI_ERROR(Status)) {
    Folder.Root = nullptr;
    return Status;
  }

  // Number 0 stands for \acpi itself, which is created when missing and
  // opened when not; then \acpi\1, \acpi\2 ... up to the first that is missing.
  for (UINT32 Number = 0; Number <= LAST_FOLDER_NUMBER; Number++) {
    Put(*Folder.Output, Number == 0 ? "\\acpi" : "\\acpi\\%d", Number);
    Folder.FolderLength = TakePath(Folder, 0);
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

bool CreateNamedFile(CAPTURE_FOLDER &Folder) {
  Folder.Path[Folder.FolderLength] = u'\\';
  TakePath(Folder, Folder.FolderLength + 1);
  EFI_STATUS Status = CreateFile(Folder.Output->Writer, Folder.Root, RelativePath(Folder));
  if (EFI_ERROR(Status)) CaptureFailed(Folder, Status);
  return !EFI_ERROR(Status);
}

bool CreateCaptureFile(CAPTURE_FOLDER &Folder, CAPTURE_FILE File) {
  PutText(*Folder.Output, CaptureFileName(File));
  return CreateNamedFile(Folder);
}

bool FinishCaptureFile(CAPTURE_FOLDER &Folder) {
  FlushOutput(*Folder.Output);
  EFI_STATUS Status = FinishFile(Folder.Output->Writer);
  if (EFI_ERROR(Status)) CaptureFailed(Folder, Status);
  return !EFI_ERROR(Status);
}

bool SaveCaptureFile(CAPTURE_FOLDER &Folder, const VOID *Head, UINTN HeadLength, const VOID *Body,
                     UINTN BodyLength) {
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
