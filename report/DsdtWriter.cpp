#include "report/DsdtWriter.h"

#include "firmware/Print.h"
#include "firmware/files/FileWriter.h"
#include "firmware/files/ImageVolume.h"
#include "firmware/files/SimpleFileSystem.h"

namespace {

// The first failed save's status since TakeDsdtSaveStatus last looked.
EFI_STATUS FirstFailure;

// A FAT long name has at most 255 characters; the file system may hand back
// the name as it stands on the volume rather than as it was opened.
constexpr UINTN FILE_NAME_CHARACTERS = 256;

// An existing longer file would keep its old tail behind the table.
EFI_STATUS CutToLength(EFI_FILE_PROTOCOL *File, UINTN Length) {
  union {
    EFI_FILE_INFO Info;
    UINT8 Bytes[sizeof(EFI_FILE_INFO) + FILE_NAME_CHARACTERS * sizeof(CHAR16)];
  } Buffer;
  UINTN Size = sizeof(Buffer);
  EFI_STATUS Status = File->GetInfo(File, &EFI_FILE_INFO_ID, &Size, &Buffer);
  if (EFI_ERROR(Status)) return Status;
  if (Buffer.Info.FileSize <= Length) return EFI_SUCCESS;
  Buffer.Info.FileSize = Length;
  return File->SetInfo(File, &EFI_FILE_INFO_ID, Size, &Buffer);
}

EFI_STATUS SaveFile(const VOID *Buffer, UINTN Length) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
  EFI_STATUS Status = FindImageVolume(&Fs);
  if (EFI_ERROR(Status)) {
    Print(u"Cannot find EFI_SIMPLE_FILE_SYSTEM_PROTOCOL \r\n");
    return Status;
  }

  EFI_FILE_PROTOCOL *Root = nullptr;
  Status = Fs->OpenVolume(Fs, &Root);
  if (EFI_ERROR(Status)) {
    Print(u"OpenVolume error \r\n");
    return Status;
  }

  FILE_WRITER Writer;
  Status = CreateFile(Writer, Root, DSDT_FILE_NAME);
  if (EFI_ERROR(Status)) {
    Print(u"Open error \r\n");
  } else {
    WriteFile(Writer, Buffer, Length);
    if (!EFI_ERROR(Writer.Status)) {
      EFI_STATUS Cut = CutToLength(Writer.File, Length);
      if (EFI_ERROR(Cut)) Writer.Status = Cut;
    }
    Status = FinishFile(Writer);
    if (EFI_ERROR(Status)) Print(u"Write error \r\n");
  }
  Root->Close(Root);
  return Status;
}

}  // namespace

EFI_STATUS SaveDsdtFile(const VOID *Buffer, UINTN Length) {
  EFI_STATUS Status = SaveFile(Buffer, Length);
  if (!EFI_ERROR(FirstFailure)) FirstFailure = Status;
  return Status;
}

EFI_STATUS TakeDsdtSaveStatus() {
  EFI_STATUS Status = FirstFailure;
  FirstFailure = EFI_SUCCESS;
  return Status;
}
