/*
 * Gathers formatted text in one fixed buffer, which ends up either in a file, through FlushOutput,
 * or on the console, through PrintOutput. The formatting helpers all store through PutByte, which
 * makes room by flushing to the Writer. A console line must therefore fit in the buffer whole, or
 * its start would go to the Writer instead of the screen.
 */
#include "capture/OutputBuffer.h"

#include "firmware/Architecture.h"
#include "firmware/Globals.h"
#include "firmware/Print.h"
#include "firmware/SimpleTextOut.h"

namespace {

// The digits of the largest 64-bit value.
constexpr UINTN MAX_DIGITS = 20;

}  // namespace

// The pointer holds only until the next reservation or flush. With 6 bytes left and 10 asked for,
// the buffer is flushed and its start returned.
UINT8 *ReserveOutput(OUTPUT_BUFFER &Output, UINTN Size) {
  if (OUTPUT_BUFFER_SIZE - Output.Used < Size) FlushOutput(Output);
  return Output.Bytes + Output.Used;
}

VOID FlushOutput(OUTPUT_BUFFER &Output) {
  if (Output.Used != 0) WriteFile(Output.Writer, Output.Bytes, Output.Used);
  Output.Used = 0;
}

// Kept out of line: every piece of text goes through it.
[[gnu::noinline]] VOID PutByte(OUTPUT_BUFFER &Output, UINT8 Byte) {
  *ReserveOutput(Output, 1) = Byte;
  Output.Used++;
}

[[gnu::noinline]] const char *PutText(OUTPUT_BUFFER &Output, const char *Text) {
  while (*Text != 0) PutByte(Output, *Text++);
  return Text + 1;
}

VOID PrintOutput(OUTPUT_BUFFER &Output) {
  PutText(Output, "\r\n");
  CHAR16 Piece[PRINT_MAX_CHARACTERS + 1];
  // OutputString takes zero-terminated CHAR16 text, so the bytes are widened one by one and handed
  // over in pieces that fit the stack array.
  for (UINTN Done = 0; Done != Output.Used;) {
    UINTN Length = 0;
    while (Length < PRINT_MAX_CHARACTERS && Done < Output.Used) {
      Piece[Length++] = Output.Bytes[Done++];
    }
    Piece[Length] = 0;
    gST->ConOut->OutputString(gST->ConOut, Piece);
  }
  Output.Used = 0;
}

// Digits come out lowest first and are written in reverse. Form's least number of digits must not
// exceed MAX_DIGITS, as the padding fills Text too.
VOID PutNumber(OUTPUT_BUFFER &Output, UINT64 Value, UINT32 Form) {
  UINT8 Text[MAX_DIGITS];
  UINTN Count = 0;
  UINT32 Base = Form >> 8 & 0xFF;
  do {
    UINT32 Digit;
    if (DIVIDES_64_BITS) {
      Digit = (UINT32)(Value % Base);
      Value /= Base;
    } else {
      // Long division 16 bits at a time, from the top, the last piece on
      // a little-endian machine: each step divides only 32 bits.
      UINT16 Pieces[sizeof(Value) / sizeof(UINT16)];
      __builtin_memcpy(Pieces, &Value, sizeof(Value));
      Digit = 0;
      for (UINTN Index = sizeof(Pieces) / sizeof(Pieces[0]); Index-- != 0;) {
        // Digit, the remainder so far, is below Base, so the quotient fits 16 bits. For 65546 in
        // base 10, piece 1 leaves remainder 1, then 65536 + 10 gives quotient 6554 and digit 6.
        UINT32 Part = Digit << 16 | Pieces[Index];
        Pieces[Index] = (UINT16)(Part / Base);
        Digit = Part % Base;
      }
      __builtin_memcpy(&Value, Pieces, sizeof(Value));
    }
    Text[Count++] = (UINT8)("0123456789ABCDEF"[Digit] | Form >> 16);
  } while (Value != 0);
  for (; Count < (Form & 0xFF); Count++) Text[Count] = '0';
  while (Count != 0) PutByte(Output, Text[--Count]);
}

VOID PutPrintable(OUTPUT_BUFFER &Output, const UINT8 *Bytes, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    PutByte(Output, Bytes[Index] >= 0x20 && Bytes[Index] <= 0x7E ? Bytes[Index] : '.');
  }
}

VOID PutHexBytes(OUTPUT_BUFFER &Output, const UINT8 *Bytes, UINTN Length, UINT32 Form) {
  for (UINTN Index = 0; Index < Length; Index++) PutNumber(Output, Bytes[Index], Form);
}

VOID PutGuid(OUTPUT_BUFFER &Output, const EFI_GUID &Guid) {
  const auto *Bytes = reinterpret_cast<const UINT8 *>(&Guid);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    // Bits 4, 6, 8 and 10 of 0x550 put a hyphen before those bytes. The XOR below reverses bytes
    // 0-3 and swaps 4-5 and 6-7, so stored 1D 91 FA DC reads dc fa 91 1d.
    if ((0x550 >> Index & 1) != 0) PutByte(Output, '-');
    PutNumber(Output, Bytes[Index < 8 ? Index ^ (Index < 4 ? 3 : 1) : Index], LOWER_HEX_2);
  }
}

VOID PutFormatted(OUTPUT_BUFFER &Output, const char *Format, ...) {
  __builtin_va_list Values;
  __builtin_va_start(Values, Format);
  for (; *Format != 0; Format++) {
    if (*Format != '%') {
      PutByte(Output, *Format);
      continue;
    }
    UINT32 Digits = 0;
    while (*++Format >= '0' && *Format <= '9') Digits = Digits * 10 + (*Format - '0');
    // Every directive takes a full UINT64, so call this through Put, which widens each value.
    // There is no escape for a percent sign.
    UINT64 Value = __builtin_va_arg(Values, UINT64);
    const auto *Pointer = reinterpret_cast<const VOID *>((UINTN)Value);
    if (*Format == 's') {
      PutText(Output, static_cast<const char *>(Pointer));
    } else if (*Format == 'S') {
      for (const auto *Text = static_cast<const CHAR16 *>(Pointer); *Text != 0; Text++) {
        PutByte(Output, *Text >= 0x20 && *Text <= 0x7E ? (UINT8)*Text : '?');
      }
    } else if (*Format == 'g') {
      PutGuid(Output, *static_cast<const EFI_GUID *>(Pointer));
    } else {
      // Any letter not handled above is written in base 16.
      UINT32 Base = *Format == 'd' ? 10 : 16;
      PutNumber(Output, Value, NumberForm(Digits, Base, *Format == 'x' ? 0x20 : 0));
    }
  }
  __builtin_va_end(Values);
}
