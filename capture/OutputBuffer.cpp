#include "capture/OutputBuffer.h"

UINT8 *ReserveOutput(OUTPUT_BUFFER &Output, UINTN Size) {
  if (OUTPUT_BUFFER_SIZE - Output.Used < Size) FlushOutput(Output);
  return Output.Bytes + Output.Used;
}

VOID FlushOutput(OUTPUT_BUFFER &Output) {
  if (!EFI_ERROR(Output.Status) && Output.Used != 0) {
    Output.Status = WriteWhole(Output.File, Output.Bytes, Output.Used);
  }
  Output.Used = 0;
}

EFI_STATUS WriteWhole(EFI_FILE_PROTOCOL *File, const VOID *Bytes, UINTN Length) {
  UINTN Written = Length;
  EFI_STATUS Status = File->Write(File, &Written, Bytes);
  if (EFI_ERROR(Status)) return Status;
  return Written < Length ? EFI_VOLUME_FULL : EFI_SUCCESS;
}
