#include "report/DsdtWriter.h"

#include "firmware/ImageVolume.h"
#include "firmware/Print.h"
#include "firmware/SimpleFileSystem.h"

namespace {

constexpr UINT64 OPEN_MODE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
static_assert(OPEN_MODE == 0x8000000000000003ULL);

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

EFI_STATUS WriteTable(EFI_FILE_PROTOCOL *File, const VOID *Buffer, UINTN Length) {
  UINTN Written = Length;
  EFI_STATUS Status = File->Write(File, &Written, Buffer);
  if (EFI_ERROR(Status)) return Status;
  if (Written < Length) return EFI_VOLUME_FULL;
  return CutToLength(File, Length);
}

}  // namespace

EFI_STATUS SaveDsdtFile(const VOID *Buffer, UINTN Length) {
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

  EFI_FILE_PROTOCOL *File = nullptr;
  Status = Root->Open(Root, &File, DSDT_FILE_NAME, OPEN_MODE, 0);
  if (EFI_ERROR(Status) || File == nullptr) {
    Print(u"Open error \r\n");
    Root->Close(Root);
    return Status;
  }

  Status = WriteTable(File, Buffer, Length);
  if (EFI_ERROR(Status)) {
    Print(u"Write error \r\n");
  } else {
    Status = EFI_SUCCESS;
  }
  File->Close(File);
  Root->Close(Root);
  return Status;
}
