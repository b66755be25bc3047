/*
 * Keeps the first failure in Writer.Status, so a run of WriteFile calls needs no checks until
 * FinishFile. FinishFile uses the handle unchecked: call it only after CreateFile succeeded.
 */
#include "firmware/files/FileWriter.h"

EFI_STATUS CreateFile(FILE_WRITER &Writer, EFI_FILE_PROTOCOL *Directory, const CHAR16 *Name) {
  Writer.Status = OpenFile(Directory, Name, CREATE_FILE_MODE, 0, &Writer.File);
  return Writer.Status;
}

VOID WriteFile(FILE_WRITER &Writer, const VOID *Bytes, UINTN Length) {
  if (EFI_ERROR(Writer.Status)) return;
  UINTN Written = Length;
  EFI_STATUS Status = Writer.File->Write(Writer.File, &Written, Bytes);
  // Asked for 512 bytes, a Write that takes 100 without error ends here.
  if (!EFI_ERROR(Status) && Written < Length) Status = EFI_VOLUME_FULL;
  if (EFI_ERROR(Status)) Writer.Status = Status;
}

EFI_STATUS FinishFile(FILE_WRITER &Writer) {
  EFI_FILE_PROTOCOL *File = Writer.File;
  if (!EFI_ERROR(Writer.Status)) {
    EFI_STATUS Status = File->Flush(File);
    if (EFI_ERROR(Status)) Writer.Status = Status;
  }
  // Delete closes the handle too.
  if (EFI_ERROR(Writer.Status)) {
    File->Delete(File);
  } else {
    File->Close(File);
  }
  return Writer.Status;
}
