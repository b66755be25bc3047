#include "capture/OutputBuffer.h"

UINT8 *ReserveOutput(OUTPUT_BUFFER &Output, UINTN Size) {
  if (OUTPUT_BUFFER_SIZE - Output.Used < Size) FlushOutput(Output);
  return Output.Bytes + Output.Used;
}

VOID FlushOutput(OUTPUT_BUFFER &Output) {
  WriteFile(Output.Writer, Output.Bytes, Output.Used);
  Output.Used = 0;
}

VOID PutByte(OUTPUT_BUFFER &Output, UINT8 Byte) {
  *ReserveOutput(Output, 1) = Byte;
  Output.Used++;
}

const char *PutText(OUTPUT_BUFFER &Output, const char *Text) {
  while (*Text != 0) PutByte(Output, *Text++);
  return Text + 1;
}

VOID PutNumber(OUTPUT_BUFFER &Output, UINT32 Value, UINT32 Form) {
  UINT32 Base = Form >> 8 & 0xFF;
  UINT8 Text[10];
  UINTN Count = 0;
  do {
    Text[Count++] = (UINT8)("0123456789ABCDEF"[Value % Base] | Form >> 16);
    Value /= Base;
  } while (Value != 0 || Count < (Form & 0xFF));
  while (Count != 0) PutByte(Output, Text[--Count]);
}
