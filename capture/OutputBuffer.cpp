#include "capture/OutputBuffer.h"

UINT8 *ReserveOutput(OUTPUT_BUFFER &Output, UINTN Size) {
  if (OUTPUT_BUFFER_SIZE - Output.Used < Size) FlushOutput(Output);
  return Output.Bytes + Output.Used;
}

VOID FlushOutput(OUTPUT_BUFFER &Output) {
  WriteFile(Output.Writer, Output.Bytes, Output.Used);
  Output.Used = 0;
}

// Kept out of line: every piece of text goes through it.
[[gnu::noinline]] VOID PutByte(OUTPUT_BUFFER &Output, UINT8 Byte) {
  *ReserveOutput(Output, 1) = Byte;
  Output.Used++;
}

const char *PutText(OUTPUT_BUFFER &Output, const char *Text) {
  while (*Text != 0) PutByte(Output, *Text++);
  return Text + 1;
}

VOID PutAscii(OUTPUT_BUFFER &Output, const CHAR16 *Text) {
  while (*Text != 0) PutByte(Output, (UINT8)*Text++);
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

VOID PutGuid(OUTPUT_BUFFER &Output, const EFI_GUID &Guid) {
  const auto *Bytes = reinterpret_cast<const UINT8 *>(&Guid);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if ((0x550 >> Index & 1) != 0) PutByte(Output, '-');
    PutNumber(Output, Bytes[Index < 8 ? Index ^ (Index < 4 ? 3 : 1) : Index], LOWER_HEX_2);
  }
}
