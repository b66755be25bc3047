// Text gathered in pool memory and written to its file in large pieces:
// each Write is a trip through the file system and the disk driver, which a
// Write per 77-byte line would make tens of thousands of. The text files a
// capture writes are ASCII (boot.txt UTF-8) with LF line ends.
#pragma once
#include "firmware/Uefi.h"
#include "firmware/files/FileWriter.h"

constexpr UINTN OUTPUT_BUFFER_SIZE = 0x10000;

struct OUTPUT_BUFFER {
  FILE_WRITER Writer;
  UINT8 *Bytes;  // OUTPUT_BUFFER_SIZE bytes of pool memory
  UINTN Used;
};

// Where the next Size bytes (at most a few hundred) go; what the buffer
// holds is written out first when they do not fit. The caller stores them
// and sets Used to their end.
UINT8 *ReserveOutput(OUTPUT_BUFFER &Output, UINTN Size);

// Writes out what the buffer holds.
VOID FlushOutput(OUTPUT_BUFFER &Output);

// The text helpers every file's text is written with; each reserves its
// bytes as ReserveOutput says.
VOID PutByte(OUTPUT_BUFFER &Output, UINT8 Byte);

// Writes the text up to its zero and returns what follows that: several
// texts packed in one string, "first\0second", are taken in turn.
const char *PutText(OUTPUT_BUFFER &Output, const char *Text);

// How PutNumber writes: at least so many digits, in base 10 or 16, and
// 0x20 for lower case, which leaves the digits 0-9 as they are.
constexpr UINT32 NumberForm(UINT32 Digits, UINT32 Base, UINT32 Case = 0) {
  return Digits | Base << 8 | Case << 16;
}
constexpr UINT32 DECIMAL = NumberForm(1, 10);
constexpr UINT32 HEX = NumberForm(1, 16);
constexpr UINT32 HEX_16 = NumberForm(16, 16);
constexpr UINT32 LOWER_HEX_2 = NumberForm(2, 16, 0x20);
constexpr UINT32 LOWER_HEX_16 = NumberForm(16, 16, 0x20);

// Prints what Output holds, a line of ASCII text formed as for a file,
// with a line end, on the console and empties it: every console line is
// formed so, and one that shares its words with a file's is formed once.
VOID PrintOutput(OUTPUT_BUFFER &Output);

// Value in Form, all 64 bits of it: in decimal on IA32 without 64-bit
// division (Architecture.h).
VOID PutNumber(OUTPUT_BUFFER &Output, UINT64 Value, UINT32 Form);

// Length bytes from Bytes as they are where they are printable ASCII, as
// '.' where not.
VOID PutPrintable(OUTPUT_BUFFER &Output, const UINT8 *Bytes, UINTN Length);

// The text Index of several packed in one string, "first\0second", of
// char or of CHAR16.
template <typename CHARACTER>
const CHARACTER *NthText(const CHARACTER *Texts, UINTN Index) {
  for (; Index != 0; Index--) {
    while (*Texts++ != 0) {
    }
  }
  return Texts;
}

// Length bytes from Bytes, each as two digits in Form: NumberForm(2, 16)
// or LOWER_HEX_2.
VOID PutHexBytes(OUTPUT_BUFFER &Output, const UINT8 *Bytes, UINTN Length, UINT32 Form);

// A GUID in registry form, lower case: its first three fields are
// little-endian.
VOID PutGuid(OUTPUT_BUFFER &Output, const EFI_GUID &Guid);

// Writes Format with each directive in it replaced by the next value, so
// that a line is one call:
//   %s   a char string           %S   a CHAR16 string, '?' for what is not
//                                     printable ASCII
//   %d   decimal                 %x   hexadecimal, lower case; %X upper case
//   %g   the GUID a value points at, as PutGuid writes it
// A width between the % and the letter gives the least number of digits,
// zeros before (%016X). Each value is a UINT64, which Put makes of each.
VOID PutFormatted(OUTPUT_BUFFER &Output, const char *Format, ...);

template <typename VALUE>
constexpr UINT64 FormatValue(VALUE Value) {
  return (UINT64)Value;
}
template <typename VALUE>
UINT64 FormatValue(VALUE *Value) {
  return (UINTN)Value;
}

template <typename... VALUES>
[[gnu::always_inline]] inline VOID Put(OUTPUT_BUFFER &Output, const char *Format,
                                       VALUES... Values) {
  PutFormatted(Output, Format, FormatValue(Values)...);
}
