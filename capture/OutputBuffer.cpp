#include "capture/OutputBuffer.h"

UINT8 *ReserveOutput(OUTPUT_BUFFER &Output, UINTN Size) {
  if (OUTPUT_BUFFER_SIZE - Output.Used < Size) FlushOutput(Output);
  return Output.Bytes + Output.Used;
}

VOID FlushOutput(OUTPUT_BUFFER &Output) {
  WriteFile(Output.Writer, Output.Bytes, Output.Used);
  Output.Used = 0;
}
